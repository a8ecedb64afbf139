// Recovery of a cut-off recording when it goes wrong: a copy that loses
// bytes, a source that cannot be read, a folder that cannot be written. The
// original is never touched before a copy is proven, and the next start,
// with the fault gone, recovers it.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "MediaProbe.h"
#include "Processes.h"
#include "src/output/RecordingJournal.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Takes away this thread's power to ignore file permissions (tests may run
// as root), and gives it back.
class WithoutPermissionOverride {
 public:
  WithoutPermissionOverride() {
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &header_, reduced);
  }
  ~WithoutPermissionOverride() { ::syscall(SYS_capset, &header_, saved_); }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
};

// A process id no process has now.
long DeadProcessId() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

class RecoveryTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    // 4 s of picture and tone, with the desktop's tone on a named track of
    // its own, in half-second fragments, its last one torn off as a kill
    // leaves it.
    source_ = new TempDir;
    const std::string whole = *source_ / "whole.mp4";
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=320x240:rate=30 -f lavfi -i "
                         "sine=frequency=440:sample_rate=44100 -f lavfi -i sine=frequency=1000:sample_rate=44100 -map 0 -map 1 "
                         "-map 2 -metadata:s:a:1 handler_name=Desktop -t 4 -c:v libx264 -preset ultrafast -g 15 -c:a aac "
                         "-movflags frag_keyframe+empty_moov+default_base_moof -frag_duration 500000 -y " + whole),
              0);
    const std::string bytes = ReadFile(whole);
    ASSERT_GT(bytes.size(), 20000u);
    std::ofstream(*source_ / "cut.mp4", std::ios::binary) << bytes.substr(0, bytes.size() - 3000);
  }
  static void TearDownTestSuite() { delete source_; }

  void SetUp() override {
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    fs::create_directories(dir_ / "state/OrvexLite/journal");
    fs::create_directories(folder_);
    // The killed recording under its own name, or under the hidden name it
    // was written to until its end.
    original_ = GetParam() ? folder_ + "/Take.mp4" : folder_ + "/.writing-1234";
    fs::copy_file(*source_ / "cut.mp4", original_);
    bytes_ = ReadFile(original_);
    packets_ = PacketCount(ProbeFile(original_));
    ASSERT_GT(packets_, 100u);
    std::ofstream(dir_ / "state/OrvexLite/journal/1-1.entry")
        << "pid=" << DeadProcessId() << "\npath=" << folder_ << "/Take.mp4\nwriting=" << folder_
        << "/.writing-1234\ntaken=" << (GetParam() ? 1 : 0) << "\n";
  }
  void TearDown() override {
    capmill::SetRecoveredCopyHook(nullptr);
    ::chmod(folder_.c_str(), 0755);
    ::chmod(original_.c_str(), 0644);
  }
  static size_t PacketCount(const ProbedFile& file) {
    size_t packets = 0;
    for (const ProbedStream& stream : file.streams) packets += stream.pts.size();
    return packets;
  }
  int Recover() {
    reports_.clear();
    return capmill::RecoverUnfinishedRecordings(
        [&](const capmill::RecoveredRecording& recording) { reports_.push_back(recording); });
  }
  // What a failed recovery leaves: the original as it was, nothing new.
  void ExpectUntouched() {
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(ReadFile(original_), bytes_);
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder_)) names.push_back(item.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{fs::path(original_).filename()});
  }
  // With the fault gone, the next start recovers every packet.
  void ExpectRecoveredNextTime() {
    EXPECT_EQ(Recover(), 1);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].recovered, folder_ + "/Take (recovered).mp4");
    EXPECT_EQ(static_cast<size_t>(reports_[0].packets), packets_);
    const ProbedFile recovered = ProbeFile(folder_ + "/Take (recovered).mp4");
    EXPECT_EQ(PacketCount(recovered), packets_);
    ASSERT_EQ(recovered.streams.size(), 3u);
    EXPECT_EQ(recovered.streams[2].name, "Desktop");
    EXPECT_FALSE(fs::exists(original_));
    EXPECT_TRUE(fs::is_empty(dir_ / "state/OrvexLite/journal"));
  }

  static TempDir* source_;
  TempDir dir_;
  std::string folder_ = dir_ / "Videos";
  std::string original_, bytes_;
  size_t packets_ = 0;
  std::vector<capmill::RecoveredRecording> reports_;
};

TempDir* RecoveryTest::source_ = nullptr;

TEST_P(RecoveryTest, ACopyThatLostBytesIsNeverTakenForTheRecording) {
  capmill::SetRecoveredCopyHook([](const std::string& copy) { fs::resize_file(copy, fs::file_size(copy) / 2); });
  EXPECT_EQ(Recover(), 0);
  ExpectUntouched();
  capmill::SetRecoveredCopyHook(nullptr);
  ExpectRecoveredNextTime();
}

TEST_P(RecoveryTest, ASourceThatCannotBeReadStaysAsItWas) {
  ASSERT_EQ(::chmod(original_.c_str(), 0), 0);
  {
    WithoutPermissionOverride asAUser;
    EXPECT_EQ(Recover(), 0);
  }
  ASSERT_EQ(::chmod(original_.c_str(), 0644), 0);
  ExpectUntouched();
  ExpectRecoveredNextTime();
}

TEST_P(RecoveryTest, AFolderThatCannotBeWrittenKeepsTheOriginal) {
  ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
  {
    WithoutPermissionOverride asAUser;
    EXPECT_EQ(Recover(), 0);
  }
  ExpectUntouched();
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  ExpectRecoveredNextTime();
}

// A recording killed before its first byte leaves nothing to keep.
TEST_P(RecoveryTest, AnEmptyHiddenFileAndItsNoteAreCleared) {
  if (GetParam()) GTEST_SKIP() << "only the hidden name is ours to remove";
  fs::resize_file(original_, 0);
  EXPECT_EQ(Recover(), 0);
  EXPECT_FALSE(fs::exists(original_));
  EXPECT_TRUE(fs::is_empty(dir_ / "state/OrvexLite/journal"));
}

INSTANTIATE_TEST_SUITE_P(Names, RecoveryTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& name) { return name.param ? "Taken" : "Hidden"; });

}  // namespace
