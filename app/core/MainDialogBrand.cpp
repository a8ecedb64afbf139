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

bool CMainDlg::BrandShowRuleHolds() const {
  const BrandValues brand = ReadBrandValues(settings_);
  return brand.enabled && (!brand.onlyWithPreview || PreviewShowing());
}

void CMainDlg::ShowBrandOverlay() {
  const BrandValues brand = ReadBrandValues(settings_);
  if (!brand.enabled) return HideBrandOverlay();
  if (!brand_) brand_ = std::make_unique<CBrandOverlayDlg>();
  brand_->Apply(brand);
  if (EngineDrawsOverlays()) return DrawBrandIntoVideo(brand);
  const bool wasHidden = !brand_->isVisible();
  brand_->ShowOverlay();
  if (wasHidden) DebugOutput("Brand overlay shown\n");
}

// The engine reads the image when it is handed over: the file serves once.
void CMainDlg::DrawBrandIntoVideo(const BrandValues& brand) {
  brand_->HideOverlay();
  QTemporaryFile file(QDir::tempPath() + "/orvex-brand-XXXXXX.png");
  const bool saved = file.open() && brand_->CardImage().save(&file, "PNG") && file.flush();
  engineBrand_ =
      saved && services_.engine.SetBrandOverlay(file.fileName().toStdString(), kBrandPositions[brand.position]);
  DebugOutput(engineBrand_ ? "Brand drawn into the video\n" : "Brand cannot be drawn into the video\n");
}

void CMainDlg::HideBrandOverlay() {
  if (brand_) brand_->HideOverlay();
  if (engineBrand_) services_.engine.SetBrandOverlay("", "");
  engineBrand_ = false;
}

void CMainDlg::OnBrandSettings() {
  CBrandSettingsDlg dialog(services_.store, services_.prompts, this);
  if (dialog.exec() != QDialog::Accepted) return;
  if (IsRecording() && BrandShowRuleHolds()) ShowBrandOverlay();
  else HideBrandOverlay();
}
