// The "Record:" choice: what of the desktop the next recording holds.
#include <QComboBox>

#include "core/MainDialog.h"
#include "features/AreaPickerDialog.h"
#include "platform/DebugChannel.h"
#include "platform/DesktopWindows.h"
#include "platform/SessionType.h"

using namespace orvex;

namespace {

constexpr char kChosenAtStart[] = "Chosen when the recording starts";
constexpr char kChosenAtStartTip[] = "The desktop's screen-sharing dialog asks for a monitor or a window";

}  // namespace

void CMainDlg::LoadCaptureArea() {
  captureArea_ = AreaFromStore(settings_.ReadText(kCaptureAreaKey).value_or("")).value_or(CaptureArea{});
  FillCaptureAreas();
}

void CMainDlg::FillCaptureAreas() {
  auto* list = ControlAs<QComboBox>(IDC_CAPTURE_AREA);
  list->clear();
  // Under Wayland the desktop's own dialog picks the monitor or window.
  if (InWaylandSession()) {
    areaEntries_.clear();
    list->addItem(kChosenAtStart);
    list->setToolTip(kChosenAtStartTip);
    list->setEnabled(false);
    return;
  }
  areaEntries_ = AreaEntries(ParseMonitors(services_.engine.GetMonitors()), captureArea_);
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
  areaPicker_ = std::make_unique<CAreaPickerDlg>(window, window ? ListDesktopWindows() : std::vector<DesktopWindow>());
  connect(areaPicker_.get(), &CAreaPickerDlg::picked, this, [this](const CaptureArea& area) {
    UseCaptureArea(area);
    areaPicker_.release()->deleteLater();
  });
  connect(areaPicker_.get(), &CAreaPickerDlg::cancelled, this, [this] { areaPicker_.release()->deleteLater(); });
  areaPicker_->Start();
}

void CMainDlg::UseCaptureArea(const CaptureArea& area) {
  captureArea_ = area;
  settings_.WriteText(kCaptureAreaKey, AreaText(area));
  DebugOutput("Capture area set to " + AreaText(area) + "\n");
  FillCaptureAreas();
}
