// The "Record:" choice: what of the desktop the next recording holds.
#include <QComboBox>

#include "core/MainDialog.h"
#include "features/AreaPickerDialog.h"
#include "platform/DebugChannel.h"
#include "platform/DesktopPicture.h"
#include "platform/DesktopWindows.h"
#include "platform/SessionType.h"

using namespace orvex;

namespace {

constexpr char kSharedScreenTip[] =
    "The desktop's screen-sharing dialog asks for a monitor or a window when the recording starts; "
    "a region is cut from the monitor it shares";

}  // namespace

void CMainDlg::LoadCaptureArea() {
  captureArea_ = AreaFromStore(settings_.ReadText(kCaptureAreaKey).value_or("")).value_or(CaptureArea{});
  FillCaptureAreas();
}

void CMainDlg::FillCaptureAreas() {
  auto* list = ControlAs<QComboBox>(IDC_CAPTURE_AREA);
  list->clear();
  if (InWaylandSession()) {
    areaEntries_ = SharedScreenEntries(captureArea_);
    list->setToolTip(kSharedScreenTip);
  } else {
    areaEntries_ = AreaEntries(ParseMonitors(services_.engine.GetMonitors()), captureArea_);
  }
  for (const AreaEntry& entry : areaEntries_) list->addItem(QString::fromStdString(entry.label));
  list->setCurrentIndex(static_cast<int>(EntryOf(areaEntries_, captureArea_).value_or(0)));
}

void CMainDlg::OnCaptureAreaChosen(int index) {
  if (index < 0 || static_cast<size_t>(index) >= areaEntries_.size()) return;
  const AreaEntry entry = areaEntries_[static_cast<size_t>(index)];
  if (entry.pick == AreaEntry::Pick::None) return UseCaptureArea(entry.area);
  // The list shows the area in use until another is picked.
  FillCaptureAreas();
  const bool window = entry.pick == AreaEntry::Pick::Window;
  if (areaPicker_) return;  // one is open, or waits for its picture
  areaPicker_ = std::make_unique<CAreaPickerDlg>(window, window ? ListDesktopWindows() : std::vector<DesktopWindow>());
  connect(areaPicker_.get(), &CAreaPickerDlg::picked, this, [this](const CaptureArea& area) {
    UseCaptureArea(area);
    areaPicker_.release()->deleteLater();
  });
  connect(areaPicker_.get(), &CAreaPickerDlg::cancelled, this, [this] { areaPicker_.release()->deleteLater(); });
  if (!InWaylandSession()) return areaPicker_->Start(GrabDesktopPicture());
  // The region is cut from the screen the desktop shares, so it is drawn on
  // that screen's picture; the share chosen now is the one recorded.
  SetPaneText(1, "Choose the screen to share, then drag over the part to record");
  controller().TakeScreenPicture([this](const QImage& picture, const std::string& why) {
    SetPaneText(1, "");
    if (!areaPicker_) return;
    if (picture.isNull()) {
      // Refused, or nobody answered: there is nothing to pick on.
      DebugOutput("No picture of the shared screen: " + why + "\n");
      SetPaneText(1, QString::fromStdString(why));
      areaPicker_.reset();
      return;
    }
    DebugOutput("Picking a region on the shared screen (" + std::to_string(picture.width()) + "x" +
                std::to_string(picture.height()) + ")\n");
    areaPicker_->Start(picture);
  });
}

void CMainDlg::UseCaptureArea(const CaptureArea& area) {
  captureArea_ = area;
  settings_.WriteText(kCaptureAreaKey, AreaText(area));
  DebugOutput("Capture area set to " + AreaText(area) + "\n");
  FillCaptureAreas();
}
