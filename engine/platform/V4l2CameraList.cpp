// Video capture nodes: /dev/video* that can capture video. The application
// builds this file too, to find a camera's node by its name.
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "platform/DeviceLists.h"

namespace capmill::platform {

// Takes every /dev entry starting with "video", sorted as strings (so video10 comes before
// video2), and keeps the nodes that capture video. reachable only means /dev opened: reachable
// with no names means no camera was found.
CameraList QueryCameras() {
  CameraList list;
  DIR* dir = ::opendir("/dev");
  if (!dir) return list;
  list.reachable = true;
  std::vector<std::string> nodes;
  while (const dirent* entry = ::readdir(dir))
    if (std::strncmp(entry->d_name, "video", 5) == 0) nodes.push_back(std::string("/dev/") + entry->d_name);
  ::closedir(dir);
  std::sort(nodes.begin(), nodes.end());

  for (const std::string& node : nodes) {
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability caps{};
    if (::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0) {
      // With V4L2_CAP_DEVICE_CAPS set, device_caps describes this node alone; otherwise
      // capabilities is all there is.
      const uint32_t effective = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
      if (effective & V4L2_CAP_VIDEO_CAPTURE) {
        // names and nodes grow together, so the same index pairs a card name with its node.
        list.names.emplace_back(reinterpret_cast<const char*>(caps.card));
        list.nodes.push_back(node);
      }
    }
    ::close(fd);
  }
  return list;
}

std::optional<std::string> FindCameraNode(const std::string& name) {
  const CameraList cameras = QueryCameras();
  // Names compare without case; when two cameras share a name, the first node in sorted order
  // wins.
  for (size_t i = 0; i < cameras.names.size() && i < cameras.nodes.size(); ++i)
    if (strcasecmp(cameras.names[i].c_str(), name.c_str()) == 0) return cameras.nodes[i];
  return std::nullopt;
}

}  // namespace capmill::platform
