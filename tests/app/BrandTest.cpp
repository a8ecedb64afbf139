// The brand overlay's rules with the design's numbers, its window's logo and
// mask, and the "Brand Settings" dialog answered through UserPrompts.
#include <QBitmap>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

#include "MainWindowFixture.h"
#include "features/BrandLayout.h"
#include "features/BrandOverlayDialog.h"
#include "features/BrandSettingsDialog.h"

using namespace orvex;
using namespace testsupport;

namespace {

// Every character 10 pixels wide at 24 pixels, in proportion at other sizes.
int FakeWidth(const std::string& text, int pixels, bool) { return static_cast<int>(text.size()) * pixels * 10 / 24; }

// Fills only the name, title and logo path, each with a sample text or left empty; every other
// field keeps BrandValues' default.
BrandValues WithTexts(bool name, bool title, bool logo) {
  BrandValues values;
  values.name = name ? "Ada" : "";
  values.title = title ? "Engineer" : "";
  values.logoPath = logo ? "/logo.png" : "";
  return values;
}

TEST(BrandLayoutTest, NameTitleAndLogoStackAsDesigned) {
  // On a 250x200 card with a 400x100 logo, the stack is name 30 high, a 10 gap, title 25, a 10 gap
  // and logo 57, which is 132 in all. That puts the top at (200 - 132) / 2 = 34, and the labels
  // are 230 wide, 10 in from each side.
  const BrandLayout all = LayOutBrand(WithTexts(true, true, true), QSize(250, 200), QSize(400, 100), FakeWidth);
  EXPECT_EQ(all.top, 34);
  EXPECT_EQ(all.nameLabel, QRect(10, 34, 230, 30));
  EXPECT_EQ(all.titleLabel, QRect(10, 74, 230, 25));
  EXPECT_EQ(all.logo.top(), 109);
  EXPECT_EQ(all.logo.top() + all.logo.height(), 166);
  // The 400x100 image in the 230x57 box is limited by the height: 57 high gives 228 wide, centred
  // (230 - 228) / 2 = 1 in, so x is 11.
  EXPECT_EQ(LogoDrawRect(all.logo, QSize(400, 100)), QRect(11, 109, 228, 57));

  // An empty image size stands for a logo that was not decoded. With the name alone the top is
  // (200 - 30) / 2 = 85.
  const BrandLayout nameOnly = LayOutBrand(WithTexts(true, false, false), QSize(250, 200), {}, FakeWidth);
  EXPECT_EQ(nameOnly.top, 85);
  EXPECT_TRUE(nameOnly.titleLabel.isEmpty());
  EXPECT_TRUE(nameOnly.logo.isEmpty());

  // A logo that could not be decoded is left out of the stack.
  EXPECT_TRUE(LayOutBrand(WithTexts(true, false, true), QSize(250, 200), {}, FakeWidth).logo.isEmpty());
  // Logo only, as recorded below: 57 high in the middle.
  const BrandLayout logoOnly = LayOutBrand(WithTexts(false, false, true), QSize(250, 200), QSize(400, 100), FakeWidth);
  // The logo box is again 57 high, now centred alone: (200 - 57) / 2 = 71 after truncation.
  EXPECT_EQ(LogoDrawRect(logoOnly.logo, QSize(400, 100)), QRect(11, 71, 228, 57));
  // A tall image: full height, centred across.
  EXPECT_EQ(LogoDrawRect(QRect(10, 10, 230, 100), QSize(50, 100)), QRect(100, 10, 50, 100));
}

// FakeWidth gives 10 pixels per character at 24 pixels, scaled in proportion.
TEST(BrandLayoutTest, FontsShrinkToFitAndStopAtEightPixels) {
  BrandValues values = WithTexts(true, true, false);
  values.name = std::string(20, 'W');  // 200 px at 24: fits 230
  EXPECT_EQ(LayOutBrand(values, QSize(250, 200), {}, FakeWidth).nameFontPixels, 24);
  // With 30 characters, 18 px gives 30 × 18 × 10 / 24 = 225, which fits 230. 19 px gives 237,
  // which does not, so 18 is the largest size that fits.
  values.name = std::string(30, 'W');  // 300 px at 24: 18 px gives 225
  EXPECT_EQ(LayOutBrand(values, QSize(250, 200), {}, FakeWidth).nameFontPixels, 18);
  // 500 characters overflow even at 8 px (1666 wide), yet the size goes no lower than 8.
  values.name = std::string(500, 'W');
  EXPECT_EQ(LayOutBrand(values, QSize(250, 200), {}, FakeWidth).nameFontPixels, 8);
  // The title "Engineer" takes 8 × 18 × 10 / 24 = 60 px at 18, so it stays at 18 whatever the name
  // does.
  EXPECT_EQ(LayOutBrand(values, QSize(250, 200), {}, FakeWidth).titleFontPixels, 18);
}

TEST(BrandLayoutTest, PositionsKeepTenPixelsFromTheEdges) {
  const QSize size(250, 200), screen(1280, 720);
  // Position 3 is the bottom right corner: 1280 - 250 - 10 = 1020 across and 720 - 200 - 10 = 510
  // down.
  EXPECT_EQ(BrandWindowRect(3, size, screen), QRect(1020, 510, 250, 200));
  EXPECT_EQ(BrandWindowRect(1, size, screen).topLeft(), QPoint(1020, 10));
  EXPECT_EQ(BrandWindowRect(2, size, screen).topLeft(), QPoint(10, 510));
  // Position 7 is out of range and falls back to the top left corner.
  EXPECT_EQ(BrandWindowRect(7, size, screen).topLeft(), QPoint(10, 10));
  // ColourRef packs red into the lowest byte and blue into the third, so 1, 2, 3 gives 0x030201.
  EXPECT_EQ(ColourRef(1, 2, 3), 0x030201u);
}

class BrandStoreTest : public MainWindowTest {};

TEST_F(BrandStoreTest, StoredValuesAreCheckedAndLongPathsKept) {
  // Nothing is stored yet, so these are the defaults: disabled, all three parts shown and a white
  // background.
  Settings settings(store_);
  BrandValues defaults = ReadBrandValues(settings);
  EXPECT_FALSE(defaults.enabled);
  EXPECT_TRUE(defaults.showLogo && defaults.showName && defaults.showTitle);
  EXPECT_EQ(defaults.backgroundColour, 0xFFFFFFu);
  Store("BrandWidth", "50");
  Store("BrandHeight", "60000");
  Store("BrandPosition", "7");
  Store("EnableBrand", "1");  // only exactly "TRUE"
  // The 23-character folder and the 4-character ".png" leave 123 letters, making the path 150
  // characters long.
  const std::string longPath = "/home/someone/Pictures/" + std::string(150 - 27, 'l') + ".png";
  ASSERT_EQ(longPath.size(), 150u);
  Store("BrandLogoPath", longPath);
  const BrandValues read = ReadBrandValues(settings);
  // Width 50 and height 60000 read back as 250 and 200, position 7 reads as 0, and "1" does not
  // enable the overlay.
  EXPECT_EQ(read.width, 250);
  EXPECT_EQ(read.height, 200);
  EXPECT_EQ(read.position, 0);
  EXPECT_FALSE(read.enabled);
  EXPECT_EQ(read.logoPath, longPath);
}

TEST_F(BrandStoreTest, ALogoThatIsNoImageIsLeftOutAndSaidSo) {
  const std::string notImage = dir_ / "logo.png";
  // The file holds text rather than image data, so decoding the logo fails.
  RunCommand("echo 'not a picture' > '" + notImage + "'");
  BrandValues values = WithTexts(true, false, true);
  values.logoPath = notImage;
  CBrandOverlayDlg overlay;
  // Apply loads the logo and lays out the card. With the logo left out, the layout matches the
  // name-only one, with its top at 85.
  overlay.Apply(values);
  EXPECT_TRUE(overlay.logo().isNull());
  EXPECT_TRUE(overlay.layout().logo.isEmpty());
  EXPECT_EQ(overlay.layout().top, 85);
  // The failed load is written to the debug log together with its path.
  EXPECT_NE(Debug().find("Failed to load logo image: Path=" + notImage + ", HRESULT=0x0000000"), std::string::npos)
      << Debug();
}

TEST_F(BrandStoreTest, TransparencyCutsOutExactlyTheBackgroundColour) {
  // The logo is magenta, so none of its pixels share the card's white default background.
  QImage logo(40, 10, QImage::Format_RGB32);
  logo.fill(QColor(255, 0, 255));
  const std::string path = dir_ / "logo.png";
  ASSERT_TRUE(logo.save(QString::fromStdString(path)));
  BrandValues values = WithTexts(false, false, true);
  values.logoPath = path;
  values.transparent = true;
  CBrandOverlayDlg overlay;
  overlay.Apply(values);
  // Only pixels of exactly the background colour leave the mask. The white margin at (5,5) is cut
  // out, while the card's centre (125,100) falls on the magenta logo.
  EXPECT_FALSE(overlay.mask().contains(QPoint(5, 5)));      // white background: cut out
  EXPECT_TRUE(overlay.mask().contains(QPoint(125, 100)));   // the logo stays
  values.transparent = false;
  overlay.Apply(values);
  EXPECT_TRUE(overlay.mask().isEmpty());  // no longer transparent: no mask
}

// A tall logo is drawn at its own shape, not stretched over the card.
TEST_F(BrandStoreTest, ATallLogoKeepsItsShapeInTheMiddleOfTheCard) {
  // A solid blue image twice as tall as it is wide.
  QImage logo(50, 100, QImage::Format_RGB32);
  logo.fill(QColor(0, 0, 255));
  const std::string path = dir_ / "tall.png";
  ASSERT_TRUE(logo.save(QString::fromStdString(path)));
  BrandValues values = WithTexts(false, false, true);
  values.logoPath = path;
  CBrandOverlayDlg overlay;
  overlay.Apply(values);
  // Picture renders the whole 250x200 card as the overlay shows it.
  const QImage picture = overlay.Picture();
  ASSERT_EQ(picture.size(), QSize(250, 200));
  const QRgb blue = qRgb(0, 0, 255), white = qRgb(255, 255, 255);
  EXPECT_EQ(picture.pixel(125, 100), blue);
  // Columns 20 and 229 lie inside the 230-wide logo box but outside the drawn image, so the card's
  // white shows there.
  EXPECT_EQ(picture.pixel(20, 100), white);
  EXPECT_EQ(picture.pixel(229, 100), white);
  // Finds the first and last blue column on row 100, which gives the drawn width and where it
  // sits.
  int left = -1, right = -1;
  for (int x = 0; x < picture.width(); ++x)
    if (picture.pixel(x, 100) == blue) {
      if (left < 0) left = x;
      right = x;
    }
  // About 90 wide: keeping its 1:2 shape, the image is drawn about 180 high.
  EXPECT_NEAR(right - left + 1, 90, 3);
  EXPECT_NEAR(left + right, 249, 3);  // centred across the card
}

class BrandSettingsTest : public MainWindowTest {
 protected:
  // Builds the dialog on the fixture's store and prompts, shows it, and waits until it is exposed
  // so that clicks and focus checks act on a mapped window.
  std::unique_ptr<CBrandSettingsDlg> Open() {
    auto dialog = std::make_unique<CBrandSettingsDlg>(store_, prompts_);
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    return dialog;
  }
  // Clicks the button box's Ok button. The dialog checks its fields first and writes the settings
  // only if they pass.
  static void PressOk(CBrandSettingsDlg& dialog) {
    Click(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
  }
};

TEST_F(BrandSettingsTest, StoredValuesOpenCheckedAndABadSizeWritesNothing) {
  Store("EnableBrand", "TRUE");
  Store("BrandWidth", "50");
  Store("BrandHeight", "60000");
  Store("BrandPosition", "7");
  auto dialog = Open();
  EXPECT_EQ(dialog->windowTitle(), "Brand Settings");
  // The stored 50, 60000 and 7 are shown as 250, 200 and Top Left, just as ReadBrandValues reads
  // them.
  EXPECT_EQ(dialog->widthEdit()->text(), "250");
  EXPECT_EQ(dialog->heightEdit()->text(), "200");
  EXPECT_EQ(dialog->positionList()->currentText(), "Top Left");
  // 2500 is above the 2000 limit, so Ok shows one warning, puts focus back in the width field and
  // keeps the dialog open. Nothing is written: the stored width stays 50 and BrandShowLogo is
  // still absent.
  dialog->widthEdit()->setText("2500");
  PressOk(*dialog);
  ASSERT_EQ(prompts_.shown.size(), 1u);
  EXPECT_EQ(prompts_.shown[0].title, "OrvexLite");
  EXPECT_EQ(prompts_.shown[0].text, "Enter an integer between 100 and 2000.");
  EXPECT_EQ(prompts_.shown[0].icon, UserPrompts::Icon::Warning);
  EXPECT_TRUE(dialog->widthEdit()->hasFocus());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(Stored("BrandWidth"), "50");
  EXPECT_FALSE(Stored("BrandShowLogo"));
}

TEST_F(BrandSettingsTest, OkWritesTheFourteenValuesInTableOrder) {
  // These are queued answers: the file picker returns this path and the colour picker this colour,
  // while prompts_.picks records each request made.
  prompts_.pickAnswers.push_back(dir_ / "logo.png");
  prompts_.colourAnswers.push_back(ColourRef(10, 20, 30));
  auto dialog = Open();
  Click(dialog->enableBox());
  dialog->OnBrowse();
  EXPECT_EQ(prompts_.picks.back(),
            "file:Image Files (*.jpg;*.jpeg;*.png;*.bmp;*.gif)|*.jpg;*.jpeg;*.png;*.bmp;*.gif|All Files (*.*)|*.*|||"
            "*.jpg;*.jpeg;*.png;*.bmp;*.gif");
  Click(dialog->textColourButton());
  // The colour picker is asked with the current text colour, 0.
  EXPECT_EQ(prompts_.picks.back(), "colour:0");
  dialog->positionList()->setCurrentIndex(3);
  PressOk(*dialog);
  EXPECT_FALSE(dialog->isVisible());
  const std::vector<std::string> order{"EnableBrand",      "BrandShowLogo",  "BrandShowName", "BrandShowTitle",
                                       "BrandPosition",    "BrandName",      "BrandTitle",    "BrandLogoPath",
                                       "BrandTransparent", "BrandShowOnlyWhenPreviewDialog", "BrandWidth",
                                       "BrandHeight",      "BrandTextColor", "BrandBkgColor"};
  std::vector<std::string> written;
  // Walks the root key's values by index until EnumValue returns none, keeping the brand names in
  // the order the store holds them.
  for (size_t i = 0;; ++i) {
    const auto value = store_.EnumValue(kRootKey, i);
    if (!value) break;
    if (value->first.rfind("Brand", 0) == 0 || value->first == "EnableBrand") written.push_back(value->first);
  }
  EXPECT_EQ(written, order);
  EXPECT_EQ(Stored("EnableBrand"), "TRUE");
  EXPECT_EQ(Stored("BrandLogoPath"), dir_ / "logo.png");
  EXPECT_EQ(Stored("BrandPosition"), "3");
  EXPECT_EQ(Stored("BrandTextColor"), std::to_string(ColourRef(10, 20, 30)));
  // 16777215 is 0xFFFFFF, the untouched white background, written in decimal like the text colour.
  EXPECT_EQ(Stored("BrandBkgColor"), "16777215");
  EXPECT_EQ(Stored("BrandWidth"), "250");
}

TEST_F(BrandSettingsTest, TransparencyHidesTheBackgroundColourAndCaptionsReadOnTheirColour) {
  Store("EnableBrand", "TRUE");
  auto dialog = Open();
  // The background colour row is shown only while transparency is off. Turning transparency off
  // again also re-enables the button.
  EXPECT_TRUE(dialog->backgroundLabel()->isVisible());
  Click(dialog->transparentBox());
  EXPECT_FALSE(dialog->backgroundLabel()->isVisible());
  EXPECT_FALSE(dialog->backgroundButton()->isVisible());
  Click(dialog->transparentBox());
  EXPECT_TRUE(dialog->backgroundLabel()->isVisible());
  EXPECT_TRUE(dialog->backgroundButton()->isEnabled());

  // The caption's pixels on a light and on a dark button: those that differ
  // from the button's colour, and how bright they are on average.
  const auto captionBrightness = [&](uint32_t colour) {
    dialog->textColourButton()->SetColour(colour);
    const QImage picture = dialog->textColourButton()->grab().toImage();
    const QColor fill(RedOf(colour), GreenOf(colour), BlueOf(colour));
    // Pixels inside a 2-pixel border whose red differs from the fill's by 40 or more count as
    // caption, and their mean red is returned, or -1 if there are none. Red alone is enough here,
    // as every colour tried is a grey.
    int count = 0, sum = 0;
    for (int y = 2; y < picture.height() - 2; ++y)
      for (int x = 2; x < picture.width() - 2; ++x) {
        const QColor pixel(picture.pixel(x, y));
        if (std::abs(pixel.red() - fill.red()) < 40) continue;
        ++count;
        sum += pixel.red();
      }
    EXPECT_GT(count, 10) << "no caption drawn";
    return count ? sum / count : -1;
  };
  EXPECT_LT(captionBrightness(ColourRef(200, 200, 200)), 100);  // black on light grey
  EXPECT_GT(captionBrightness(ColourRef(20, 20, 20)), 150);     // white on near black
  // A grey of 129 gets a black caption and 128 a white one, the boundary between the two.
  EXPECT_EQ(CColourSwatchButton::CaptionColour(ColourRef(129, 129, 129)), QColor(Qt::black));
  EXPECT_EQ(CColourSwatchButton::CaptionColour(ColourRef(128, 128, 128)), QColor(Qt::white));
}

}  // namespace
