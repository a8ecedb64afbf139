// The camera the engine draws into its pictures: read, decoded and shaped on
// a thread of its own, keeping only the newest picture, so a slow or stuck
// camera never holds the screen back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/compose/CameraLook.h"
#include "src/compose/CameraReport.h"
#include "src/compose/PictureOverlay.h"

struct SwsContext;
struct AVCodec;
struct AVCodecContext;

namespace capmill {

// "lavfi:GRAPH" names a generated source; any other name is a capture node's
// card name, compared without regard to case. The node, or nothing.
std::optional<std::string> FindCameraNode(const std::string& name);
bool IsGeneratedCamera(const std::string& name);

class CameraFeed {
 public:
  // Starts reading the camera for pictures of the given size; its failures
  // go to the recording's report.
  CameraFeed(std::string name, CameraLook look, int pictureWidth, int pictureHeight,
             std::shared_ptr<CameraReport> report);
  ~CameraFeed();
  CameraFeed(const CameraFeed&) = delete;
  CameraFeed& operator=(const CameraFeed&) = delete;

  const std::string& name() const { return name_; }
  // Draws the next pictures with this look (the camera stays open); a card
  // in place is drawn again at once.
  void SetLook(CameraLook look);
  // The newest picture placed for drawing; `number` moves with each new one.
  std::shared_ptr<const PictureOverlay> Newest(uint64_t& number) const;

 private:
  void Run();
  // Reads until the camera fails or a stop; the reason it failed.
  std::string ReadPictures();
  // For a camera's file that is a pipe: waits, interruptibly and for at most
  // kOpenWithin, until something writes to it; `held` keeps it open for the
  // opening that follows. "" when it may be opened, else why not.
  std::string WaitForWriter(const std::string& path, int& held);
  static constexpr std::chrono::seconds kOpenWithin{5};
  void Publish(const AVFrame* frame);
  // The card a camera that cannot give pictures is drawn as.
  void PublishCard();
  int OpenDecoder(AVCodecContext* decoder, const AVCodec* codec);
  // The drawn side, and the alpha of the shape at that side (kept).
  int Side(const CameraLook& look) const;
  const std::vector<uint8_t>& ShapeMask(const CameraLook& look);
  bool WaitFor(std::chrono::steady_clock::duration duration);

  const std::string name_;
  const std::shared_ptr<CameraReport> report_;
  const int pictureWidth_, pictureHeight_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  CameraLook look_;
  std::shared_ptr<const PictureOverlay> newest_;
  uint64_t number_ = 0;
  bool stopping_ = false;
  bool lookChanged_ = false;  // since the card was last drawn
  std::atomic<bool> interrupted_{false};
  // Set by the reading thread once it has drawn a picture from the camera.
  bool gavePicture_ = false;
  SwsContext* scaler_ = nullptr;
  AVFrame* shaped_ = nullptr;  // the newest picture at its drawn size
  std::vector<uint8_t> mask_;
  int maskSide_ = 0, maskShape_ = -1;
  std::thread thread_;
};

}  // namespace capmill
