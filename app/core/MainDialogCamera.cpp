// The main window's side of the camera: the overlay it shows while recording
// and the preview window of "Show Camera". Only one of them holds the camera.
#include <QComboBox>

#include "core/MainDialog.h"
#include "core/Product.h"
#include "core/SystemTray.h"
#include "features/BrandLayout.h"
#include "features/BrandOverlayDialog.h"
#include "features/CameraOverlayDialog.h"
#include "features/CameraPlacement.h"
#include "features/CameraPreviewDialog.h"
#include "platform/CameraFeed.h"
#include "platform/DebugChannel.h"
#include "platform/Notifier.h"
#include "platform/SessionType.h"
#include "platform/UserPrompts.h"

using namespace orvex;

namespace {
// Told in a tray balloon both when the preview is closed for engine drawing and when "Show Camera"
// is refused because the engine holds the camera.
constexpr char kPreviewGivesWay[] =
    "The camera is drawn into the recording: its preview opens again when the recording stops";
}  // namespace

// A preview that exists but is hidden does not count as showing, so it does not keep the overlay
// camera away.
bool CMainDlg::PreviewShowing() const { return preview_ && preview_->isVisible(); }

// Under Wayland the engine always draws the overlays; elsewhere it does so only when the
// DrawOverlaysIntoVideo flag is set.
bool CMainDlg::EngineDrawsOverlays() const { return InWaylandSession() || settings_.ReadFlag("DrawOverlaysIntoVideo"); }

void CMainDlg::DrawCameraIntoVideo() {
  // A camera opens once: the preview gives it up to the recording.
  if (PreviewShowing()) {
    preview_->close();
    notifier().ShowBalloon(kProductName, kPreviewGivesWay, Notifier::Icon::Information, 5000);
  }
  // Any window overlay is hidden so the camera is not shown on screen and drawn into the video at
  // once.
  if (overlay_) overlay_->HideOverlay();
  const int place = CameraPlacementValue(main_.cameraPlacement);
  // A camera that gives no pictures shows the window's card in its place.
  const QImage card = CCameraOverlayDlg::CardImage(main_.camera, main_.cameraSize, main_.cameraShape, place);
  // A card that cannot be handed over is only logged: the camera overlay is still requested below.
  if (!HandImage(card, [&](const std::string& path) { return services_.engine.SetCameraCard(path); }))
    DebugOutput("Camera card cannot be drawn into the video: a plain one stands in\n");
  const char* placement = CameraPlacementName(place);
  // engineCamera_ tells HideCameraOverlay and OnShowCamera whether the engine now holds the
  // camera.
  engineCamera_ = services_.engine.SetCameraOverlay(main_.camera, main_.cameraShape, main_.cameraSize, placement);
  if (engineCamera_) return DebugOutput("Camera drawn into the video\n");
  // Refused (no such camera): the one drawn before is not left in its place.
  services_.engine.SetCameraOverlay("", 0, 0, "");
  DebugOutput("Camera " + main_.camera + " cannot be drawn into the video\n");
}

void CMainDlg::ShowCameraOverlay() {
  // The fields are refreshed from the controls first, so the checks below see what the window
  // shows now.
  PullControls();
  if (!main_.includeCamera) {
    DebugOutput("Camera overlay not shown - Include Camera is not checked\n");
    return;
  }
  if (main_.camera.empty()) {
    DebugOutput("Camera overlay not shown - No camera selected\n");
    return;
  }
  if (EngineDrawsOverlays()) return DrawCameraIntoVideo();
  // The preview holds the camera: a "LIVE" card must not land in the recording.
  if (PreviewShowing()) {
    HideCameraOverlay();
    return;
  }
  // The overlay window is made on first use; the factory gives it a camera feed each time it
  // starts capturing.
  if (!overlay_) overlay_ = std::make_unique<CCameraOverlayDlg>([] { return std::make_unique<FfmpegCameraFeed>(); });
  overlay_->SetCameraProperties(main_.camera, main_.cameraSize, main_.cameraShape,
                                CameraPlacementValue(main_.cameraPlacement));
  // Properties are updated even for an overlay already showing, but its capture is not started a
  // second time.
  if (overlay_->shown()) return;
  overlay_->RefreshContent();
  overlay_->StartCapture();
  overlay_->ShowOverlay();
  DebugOutput("Camera overlay shown\n");
}

void CMainDlg::UpdateCameraOverlay() {
  // In engine mode every control change redraws or clears the engine's camera to match the
  // controls, whether or not an overlay was showing.
  if (EngineDrawsOverlays()) {
    PullControls();
    if (main_.includeCamera && !main_.camera.empty()) return DrawCameraIntoVideo();
    return HideCameraOverlay();
  }
  // In window mode only an overlay already on screen is moved and redrawn, so this never opens
  // one.
  if (!overlay_ || !overlay_->shown()) return;
  PullControls();
  overlay_->SetCameraProperties(main_.camera, main_.cameraSize, main_.cameraShape,
                                CameraPlacementValue(main_.cameraPlacement));
  overlay_->MoveToPlacement();
  overlay_->RefreshContent();
}

void CMainDlg::HideCameraOverlay() {
  if (overlay_) overlay_->HideOverlay();
  if (engineCamera_) services_.engine.SetCameraOverlay("", 0, 0, "");
  engineCamera_ = false;
}

void CMainDlg::ShowOverlaysForRecording(bool recording) {
  if (!recording) {
    HideCameraOverlay();
    HideBrandOverlay();
    return;
  }
  // When the engine draws, the preview does not block the overlay: DrawCameraIntoVideo closes it
  // instead.
  if (PreviewShowing() && !EngineDrawsOverlays()) {
    HideCameraOverlay();
    DebugOutput("Preview camera window is active, hiding overlay camera window\n");
  } else {
    ShowCameraOverlay();
  }
  // The brand is handled after the camera, so a brand shown "only with preview" sees the preview
  // state the camera step left.
  if (BrandShowRuleHolds()) ShowBrandOverlay();
}

void CMainDlg::OnShowCamera() {
  if (ControlAs<QComboBox>(IDC_CAMERA)->count() == 0) {
    services_.prompts.Tell(kProgramName, kNoCamera, UserPrompts::Icon::Information);
    return;
  }
  if (engineCamera_) {
    notifier().ShowBalloon(kProductName, kPreviewGivesWay, Notifier::Icon::Information, 5000);
    return;
  }
  // Any window overlay is hidden before the preview opens, so the preview becomes the only holder
  // of the camera.
  HideCameraOverlay();
  if (preview_) {
    preview_->showMaximized();
    preview_->raise();
    preview_->activateWindow();
    DebugOutput("Camera preview dialog already exists, showing it\n");
    BringBrandAbovePreview();
    return;
  }
  auto* preview = new CCameraPreviewDlg(static_cast<PreviewHost&>(*this), DeviceNames(true), main_.camera,
                                        [] { return std::make_unique<FfmpegCameraFeed>(PreviewLogWords()); });
  preview_ = preview;
  // Queued, so OnCameraPreviewClosed runs after the close has finished, not inside it.
  connect(preview, &CCameraPreviewDlg::closed, this, &CMainDlg::OnCameraPreviewClosed, Qt::QueuedConnection);
  preview->show();
  DebugOutput("Camera preview dialog created and shown\n");
  BringBrandAbovePreview();
}

void CMainDlg::BringBrandAbovePreview() {
  const BrandValues brand = ReadBrandValues(settings_);
  // Only a brand restricted to the preview is brought up here, and only while recording;
  // afterwards the preview gets focus and is raised again.
  if (!preview_ || !brand.enabled || !brand.onlyWithPreview || !IsRecording()) return;
  ShowBrandOverlay();
  preview_->activateWindow();
  preview_->raise();
}

void CMainDlg::OnCameraPreviewClosed() {
  // The pointer is cleared first, so PreviewShowing is false when ShowCameraOverlay below runs and
  // the overlay camera can take the camera back.
  preview_.clear();
  DebugOutput("Camera preview dialog pointer cleared\n");
  if (ReadBrandValues(settings_).onlyWithPreview) HideBrandOverlay();
  if (IsRecording()) ShowCameraOverlay();
}

bool CMainDlg::RecordingPaused() const { return controller_->paused(); }

void CMainDlg::PostPauseCommand() {
  // Queued, so the pause command runs after the current event has been handled, as a tray pause
  // would.
  QMetaObject::invokeMethod(this, [this] { OnTrayCommand(ID_TRAY_PAUSE); }, Qt::QueuedConnection);
}

// A hidden brand overlay stays hidden: only a showing one is brought up.
void CMainDlg::RaiseBrandOverlay(const char* debugLine) {
  if (!brand_ || !brand_->isVisible()) return;
  brand_->raise();
  DebugOutput(debugLine);
}
