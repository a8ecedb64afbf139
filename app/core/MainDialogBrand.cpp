// The main window's side of the brand overlay: shown around recordings and
// with the camera preview by its rule, and the "Brand Settings" dialog.
#include <QDir>
#include <QTemporaryFile>

#include "core/MainDialog.h"
#include "features/BrandLayout.h"
#include "features/BrandOverlayDialog.h"
#include "features/BrandSettingsDialog.h"
#include "platform/DebugChannel.h"

using namespace orvex;

// Reads the brand values from the settings on every call, so a change saved by the Brand Settings
// dialog counts at once. With "only with preview" off, the rule holds whenever the brand is
// enabled.
bool CMainDlg::BrandShowRuleHolds() const {
  const BrandValues brand = ReadBrandValues(settings_);
  return brand.enabled && (!brand.onlyWithPreview || PreviewShowing());
}

// A disabled brand also clears one the engine draws, through HideBrandOverlay. The overlay window
// is made on first use, and Apply runs before the engine branch so that CardImage in
// DrawBrandIntoVideo shows the current values.
void CMainDlg::ShowBrandOverlay() {
  const BrandValues brand = ReadBrandValues(settings_);
  if (!brand.enabled) return HideBrandOverlay();
  if (!brand_) brand_ = std::make_unique<CBrandOverlayDlg>();
  brand_->Apply(brand);
  if (EngineDrawsOverlays()) return DrawBrandIntoVideo(brand);
  // Only a change from hidden to shown is logged, so repeated calls while recording do not repeat
  // the line.
  const bool wasHidden = !brand_->isVisible();
  brand_->ShowOverlay();
  if (wasHidden) DebugOutput("Brand overlay shown\n");
}

// Each step of the chain runs only if the one before succeeded, so hand is never called with a
// file that failed to open, save or flush; any failure returns false. The temporary file is
// removed when it goes out of scope after hand returns, so hand must have used the path by then.
bool CMainDlg::HandImage(const QImage& image, const std::function<bool(const std::string&)>& hand) {
  QTemporaryFile file(QDir::tempPath() + "/orvex-overlay-XXXXXX.png");
  return file.open() && image.save(&file, "PNG") && file.flush() && hand(file.fileName().toStdString());
}

void CMainDlg::DrawBrandIntoVideo(const BrandValues& brand) {
  // The window overlay is hidden so the brand does not appear twice: once on screen and once in
  // the video.
  brand_->HideOverlay();
  // engineBrand_ records whether the engine accepted the picture, so HideBrandOverlay knows
  // whether there is one to clear.
  engineBrand_ = HandImage(brand_->CardImage(), [&](const std::string& path) {
    return services_.engine.SetBrandOverlay(path, kBrandPositions[brand.position]);
  });
  DebugOutput(engineBrand_ ? "Brand drawn into the video\n" : "Brand cannot be drawn into the video\n");
}

void CMainDlg::HideBrandOverlay() {
  if (brand_) brand_->HideOverlay();
  // An empty path and position tell the engine to drop its brand; this is only sent when it took
  // one.
  if (engineBrand_) services_.engine.SetBrandOverlay("", "");
  engineBrand_ = false;
}

void CMainDlg::OnBrandSettings() {
  CBrandSettingsDlg dialog(services_.store, services_.prompts, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // An accepted dialog takes effect at once: the brand shows only while recording and when its
  // rule holds, otherwise it is hidden.
  if (IsRecording() && BrandShowRuleHolds()) ShowBrandOverlay();
  else HideBrandOverlay();
}
