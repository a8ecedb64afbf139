// The two files of a separate-file recording, beside the requested one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Processes.h"
#include "src/output/SeparatePaths.h"

using namespace testsupport;
using capmill::GenerateSeparatePaths;

namespace {

// True only when stat succeeds and reports a directory, so a missing path or a plain file both
// give false.
bool IsFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

TEST(SeparatePathsTest, TheFilesGoIntoAFolderBesideTheRequestedOne) {
  TempDir dir;
  // Only the last extension is dropped: "talk.final.mp4" keeps the stem "talk.final", which takes
  // "_video.mp4" and "_audio.m4a" inside a created AudioAndVideo folder.
  const auto paths = GenerateSeparatePaths(dir / "talk.final.mp4");
  EXPECT_EQ(paths.video, dir / "AudioAndVideo/talk.final_video.mp4");
  EXPECT_EQ(paths.audio, dir / "AudioAndVideo/talk.final_audio.m4a");
  EXPECT_TRUE(IsFolder(dir / "AudioAndVideo"));

  // A dot in a folder's name is not the file's.
  ASSERT_EQ(::mkdir((dir / "out.v2").c_str(), 0755), 0);
  // With no extension on "rec", the ".v2" of its parent folder must not be cut as one.
  const auto dotted = GenerateSeparatePaths(dir / "out.v2/rec");
  EXPECT_EQ(dotted.video, dir / "out.v2/AudioAndVideo/rec_video.mp4");
  EXPECT_EQ(dotted.audio, dir / "out.v2/AudioAndVideo/rec_audio.m4a");
  EXPECT_TRUE(IsFolder(dir / "out.v2/AudioAndVideo"));

  // A backslash is part of a name here.
  const auto backslashed = GenerateSeparatePaths(dir / "a\\b.mp4");
  EXPECT_EQ(backslashed.video, dir / "AudioAndVideo/a\\b_video.mp4");
}

TEST(SeparatePathsTest, ABareNameUsesTheWorkingFolder) {
  TempDir dir;
  // Saved so the working folder is restored below; the checks are all EXPECTs, so the restore
  // still runs when one fails.
  const std::string before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const auto paths = GenerateSeparatePaths("talk");
  // A bare name yields relative paths with no folder prefix.
  EXPECT_EQ(paths.video, "AudioAndVideo/talk_video.mp4");
  EXPECT_EQ(paths.audio, "AudioAndVideo/talk_audio.m4a");
  EXPECT_TRUE(IsFolder(dir / "AudioAndVideo"));
  std::filesystem::current_path(before);
}

TEST(SeparatePathsTest, AFileInTheFoldersPlaceIsLeftAlone) {
  TempDir dir;
  // A plain file holds the folder's name; the paths still point inside it and its text must stay
  // unchanged.
  std::ofstream(dir / "AudioAndVideo") << "not a folder";
  const auto paths = GenerateSeparatePaths(dir / "rec.mp4");
  EXPECT_EQ(paths.video, dir / "AudioAndVideo/rec_video.mp4");
  std::ifstream kept(dir / "AudioAndVideo");
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "not a folder");
}
