// The main window's controls, menus and status bar, in the option table's
// tab order.
#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

#include "core/ClickablePicture.h"
#include "core/MainDialog.h"
#include "core/RecordingStatus.h"
#include "core/StatusText.h"
#include "platform/SessionType.h"
#include "core/SystemTray.h"
#include "features/CustomColorButton.h"

namespace {

// Each control's object name, so tests and tools can find it by role.
struct ControlName {
  // The key under which the control is kept in controls_.
  int id;
  // Set as the widget's object name.
  const char* name;
};
// The order of this table is also the tab order. Controls not in it, such as the Record: list and
// Choose again, get no name here and stay out of the tab chain set below.
constexpr ControlName kControlNames[] = {
    {IDC_FOLDER_EDIT, "folderEdit"},           {IDC_FOLDER_BUTTON, "folderButton"},
    {IDC_RECORD_AUDIO, "recordAudioCheck"},    {IDC_MIC_LABEL, "microphoneLabel"},
    {IDC_RECORD_DESKTOP_AUDIO, "recordDesktopAudioCheck"},
    {IDC_MICROPHONE, "microphoneList"},        {IDC_MIC_PROPERTIES, "microphonePropertiesButton"},
    {IDC_FILE_NAME_LABEL, "fileNameLabel"},    {IDC_FILE_NAME, "fileNameEdit"},
    {IDC_CONFIGURE_GROUP, "configureGroup"},   {IDC_NEW_FILE, "newFileCheck"},
    {IDC_DATE_FOLDERS, "dateFoldersCheck"},    {IDC_DATE_LABEL, "dateFormatLabel"},
    {IDC_DATE_FORMAT, "dateFormatList"},       {IDC_DATE_EXAMPLE, "dateExampleLabel"},
    {IDC_ADVANCED, "advancedCheck"},           {IDC_ADVANCED_CAPTION, "advancedCaption"},
    {IDC_ADVANCED_GROUP, "advancedGroup"},     {IDC_INCLUDE_CAMERA, "includeCameraCheck"},
    {IDC_CIRCLE, "circleRadio"},               {IDC_SQUARE, "squareRadio"},
    {IDC_SIZE_LABEL, "sizeLabel"},             {IDC_CAMERA_SIZE, "cameraSizeEdit"},
    {IDC_PX_LABEL, "pxLabel"},                 {IDC_CAMERA_LABEL, "cameraLabel"},
    {IDC_CAMERA, "cameraList"},                {IDC_CAMERA_PROPERTIES, "cameraPropertiesButton"},
    {IDC_PLACEMENT_LABEL, "placementLabel"},   {IDC_PLACEMENT, "placementList"},
    {IDC_MUSIC, "musicCheck"},                 {IDC_MUSIC_FILE, "musicFileEdit"},
    {IDC_MUSIC_BUTTON, "musicButton"},         {IDC_VOLUME_LABEL, "volumeLabel"},
    {IDC_VOLUME, "volumeSlider"},              {IDC_VOLUME_TEXT, "volumeText"},
    {IDC_PLAYBACK, "playbackCheck"},           {IDC_SOUND_PANEL, "soundPanelButton"},
    {IDC_STREAMING, "streamingCheck"},         {IDC_SERVERS, "serversButton"},
    {IDC_START_STOP, "startStopButton"},       {IDC_ABOUT, "aboutButton"},
    {IDC_CLOSE, "closeButton"},                {IDC_SIDE_PICTURE, "sidePicture"},
    {IDC_BANNER, "bannerPicture"},             {IDC_STATUS_BAR, "statusBar"},
};

// How the status panes share the bar's width, at any window width.
// Pane 1 holds the reports (a saved file's path, why a recording stopped): the widest.
constexpr double kPaneShares[4] = {0.20, 0.40, 0.22, 0.18};
// One standard icon per pane. Pane 1's icon is swapped by SetPaneText according to the text it
// shows.
constexpr QStyle::StandardPixmap kPaneIcons[4] = {QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxWarning,
                                                  QStyle::SP_ComputerIcon, QStyle::SP_DriveNetIcon};
// The starting width BuildStatusBar gives the window; its height is taken from the size hint.
constexpr int kClientWidth = 880;

// Every "..." button is 32 pixels wide, whatever its group.
QPushButton* EllipsisButton(QWidget* parent) {
  auto* button = new QPushButton("...", parent);
  button->setFixedWidth(32);
  return button;
}

}  // namespace

// add keeps each widget under its id and returns it. Control returns null for ids not added yet,
// so the lookups below and those in ConnectHandlers depend on this having run.
void CMainDlg::BuildControls() {
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto add = [this](int id, QWidget* widget) {
    controls_[id] = widget;
    return widget;
  };

  // Clicking the side picture, like the banner, opens the product website through ConnectHandlers.
  auto* side = new CClickablePicture(QPixmap(":/orvex/side-panel.png"), central);
  add(IDC_SIDE_PICTURE, side);

  auto* outputGroup = new QGroupBox("Select the output folder", central);
  auto* folderEdit = new QLineEdit(outputGroup);
  folderEdit->setReadOnly(true);
  // Read-only in look too: the folder is chosen with the button beside it.
  folderEdit->setStyleSheet("QLineEdit { background: palette(window); }");
  folderEdit->setToolTip("Choose the folder with the ... button");
  add(IDC_FOLDER_EDIT, folderEdit);
  add(IDC_FOLDER_BUTTON, EllipsisButton(outputGroup));
  auto* outputRow = new QHBoxLayout(outputGroup);
  outputRow->addWidget(folderEdit);
  // The button is fetched by id, as it was added without a local name.
  outputRow->addWidget(Control(IDC_FOLDER_BUTTON));

  auto* optionsGroup = new QGroupBox("Recording Options", central);
  add(IDC_RECORD_AUDIO, new QCheckBox("Record with audio", optionsGroup));
  add(IDC_RECORD_DESKTOP_AUDIO, new QCheckBox("Record desktop sound", optionsGroup));
  add(IDC_MIC_LABEL, new QLabel("Microphone:", optionsGroup));
  add(IDC_MICROPHONE, new QComboBox(optionsGroup));
  add(IDC_MIC_PROPERTIES, EllipsisButton(optionsGroup));
  add(IDC_CAPTURE_LABEL, new QLabel("Record:", optionsGroup));
  add(IDC_CAPTURE_AREA, new QComboBox(optionsGroup));
  add(IDC_FILE_NAME_LABEL, new QLabel("Default output filename :", optionsGroup));
  add(IDC_FILE_NAME, new QLineEdit(optionsGroup));
  // Row 0 holds the audio box and the microphone, row 1 desktop sound and the Record: choice, and
  // row 2 the file name. Column 2 takes the extra width.
  auto* options = new QGridLayout(optionsGroup);
  options->addWidget(Control(IDC_RECORD_AUDIO), 0, 0);
  options->addWidget(Control(IDC_MIC_LABEL), 0, 1);
  options->addWidget(Control(IDC_MICROPHONE), 0, 2);
  options->addWidget(Control(IDC_MIC_PROPERTIES), 0, 3);
  options->addWidget(Control(IDC_RECORD_DESKTOP_AUDIO), 1, 0);
  options->addWidget(Control(IDC_CAPTURE_LABEL), 1, 1);
  // The capture list spans columns 2 and 3, so it lines up with the microphone list and its
  // button.
  options->addWidget(Control(IDC_CAPTURE_AREA), 1, 2, 1, 2);
  // Where the desktop's portal chooses the screen, the permission it gave is
  // kept; this forgets it, so the next start asks again.
  chooseAgainButton_ = new QPushButton("Choose again\u2026", optionsGroup);
  chooseAgainButton_->setObjectName("chooseAgainButton");
  chooseAgainButton_->setToolTip("Forget the screen or window shared before: the desktop asks again at the next start");
  // The button exists everywhere but shows only under Wayland, where the desktop's portal asks for
  // the screen.
  chooseAgainButton_->setVisible(orvex::InWaylandSession());
  options->addWidget(chooseAgainButton_, 1, 4);
  options->addWidget(Control(IDC_FILE_NAME_LABEL), 2, 0);
  options->addWidget(Control(IDC_FILE_NAME), 2, 1, 1, 3);
  options->setColumnStretch(2, 1);

  auto* configure = new QGroupBox("Configure Settings", central);
  add(IDC_CONFIGURE_GROUP, configure);
  configure->setStyleSheet("QGroupBox { color: rgb(0, 0, 255); font-family: Arial; }");
  add(IDC_NEW_FILE, new QCheckBox("Create seperate file for each recording session", configure));
  add(IDC_DATE_FOLDERS, new QCheckBox("Record in Separate Date Folders", configure));
  add(IDC_DATE_LABEL, new QLabel("Date Format:", configure));
  auto* dateFormats = new QComboBox(configure);
  // The list widens to its longest date format, so no format is cut off.
  dateFormats->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  add(IDC_DATE_FORMAT, dateFormats);
  add(IDC_DATE_EXAMPLE, new QLabel("Example", configure));
  // The box has no text of its own; the blue caption beside it carries it.
  add(IDC_ADVANCED, new QCheckBox(configure));
  auto* caption = new QLabel("Show Advanced Recording And Streaming Options", configure);
  caption->setStyleSheet("color: rgb(0, 0, 255);");
  add(IDC_ADVANCED_CAPTION, caption);
  auto* configureGrid = new QGridLayout(configure);
  configureGrid->addWidget(Control(IDC_NEW_FILE), 0, 0, 1, 4);
  configureGrid->addWidget(Control(IDC_DATE_FOLDERS), 1, 0);
  configureGrid->addWidget(Control(IDC_DATE_LABEL), 1, 1);
  configureGrid->addWidget(Control(IDC_DATE_FORMAT), 1, 2);
  configureGrid->addWidget(Control(IDC_DATE_EXAMPLE), 1, 3);
  auto* advancedRow = new QHBoxLayout;
  advancedRow->addWidget(Control(IDC_ADVANCED));
  advancedRow->addWidget(caption, 1);
  configureGrid->addLayout(advancedRow, 2, 0, 1, 4);

  auto* advanced = new QGroupBox("Select Advanced Options", central);
  add(IDC_ADVANCED_GROUP, advanced);
  add(IDC_INCLUDE_CAMERA, new QCheckBox("Include Camera   Area:", advanced));
  add(IDC_CIRCLE, new QRadioButton("Circle", advanced));
  add(IDC_SQUARE, new QRadioButton("Square", advanced));
  add(IDC_SIZE_LABEL, new QLabel("Size:", advanced));
  auto* size = new QLineEdit(advanced);
  // Digits only, including an empty text; LeadingNumber reads the number later.
  size->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), size));
  size->setFixedWidth(60);
  add(IDC_CAMERA_SIZE, size);
  add(IDC_PX_LABEL, new QLabel("Px", advanced));
  add(IDC_CAMERA_LABEL, new QLabel("Camera:", advanced));
  add(IDC_CAMERA, new QComboBox(advanced));
  add(IDC_CAMERA_PROPERTIES, EllipsisButton(advanced));
  add(IDC_PLACEMENT_LABEL, new QLabel("Placement:", advanced));
  add(IDC_PLACEMENT, new QComboBox(advanced));
  add(IDC_MUSIC, new QCheckBox("Enable Background Music", advanced));
  auto* musicFile = new QLineEdit(advanced);
  musicFile->setReadOnly(true);
  add(IDC_MUSIC_FILE, musicFile);
  add(IDC_MUSIC_BUTTON, EllipsisButton(advanced));
  add(IDC_VOLUME_LABEL, new QLabel("Music Vol:", advanced));
  auto* volume = new QSlider(Qt::Horizontal, advanced);
  add(IDC_VOLUME, volume);
  auto* volumeText = new QLineEdit(advanced);
  volumeText->setReadOnly(true);
  volumeText->setFixedWidth(50);
  add(IDC_VOLUME_TEXT, volumeText);
  add(IDC_PLAYBACK, new QCheckBox("Play Bkg Music to the Default Playback Device", advanced));
  add(IDC_SOUND_PANEL, EllipsisButton(advanced));
  add(IDC_STREAMING, new QCheckBox("Enable Video Streaming", advanced));
  add(IDC_SERVERS, EllipsisButton(advanced));

  // Row 0 is the camera shape and size, row 1 the camera and its placement, rows 2 to 5 music,
  // volume, playback and streaming. Column 1 stretches.
  auto* grid = new QGridLayout(advanced);
  auto* cameraRow = new QHBoxLayout;
  for (int id : {IDC_INCLUDE_CAMERA, IDC_CIRCLE, IDC_SQUARE, IDC_SIZE_LABEL, IDC_CAMERA_SIZE, IDC_PX_LABEL})
    cameraRow->addWidget(Control(id));
  cameraRow->addStretch();
  grid->addLayout(cameraRow, 0, 0, 1, 4);
  grid->addWidget(Control(IDC_CAMERA_LABEL), 1, 0);
  auto* cameraPick = new QHBoxLayout;
  cameraPick->addWidget(Control(IDC_CAMERA), 1);
  cameraPick->addWidget(Control(IDC_CAMERA_PROPERTIES));
  cameraPick->addWidget(Control(IDC_PLACEMENT_LABEL));
  cameraPick->addWidget(Control(IDC_PLACEMENT), 1);
  grid->addLayout(cameraPick, 1, 1, 1, 3);
  grid->addWidget(Control(IDC_MUSIC), 2, 0);
  grid->addWidget(musicFile, 2, 1, 1, 2);
  grid->addWidget(Control(IDC_MUSIC_BUTTON), 2, 3);
  grid->addWidget(Control(IDC_VOLUME_LABEL), 3, 0);
  grid->addWidget(volume, 3, 1);
  grid->addWidget(volumeText, 3, 2);
  grid->addWidget(Control(IDC_PLAYBACK), 4, 0, 1, 3);
  grid->addWidget(Control(IDC_SOUND_PANEL), 4, 3);
  grid->addWidget(Control(IDC_STREAMING), 5, 0, 1, 3);
  grid->addWidget(Control(IDC_SERVERS), 5, 3);
  grid->setColumnStretch(1, 1);

  auto* banner = new CClickablePicture(QPixmap(":/orvex/banner.png"), central);
  banner->setAlignment(Qt::AlignCenter);
  add(IDC_BANNER, banner);

  auto* startStop = new QPushButton("Start Recording", central);
  startStop->setMinimumHeight(34);
  add(IDC_START_STOP, startStop);
  add(IDC_ABOUT, new CCustomColorButton("About", central));
  add(IDC_CLOSE, new CCustomColorButton("Close", central));
  for (int id : {IDC_ABOUT, IDC_CLOSE}) Control(id)->setMinimumSize(90, 34);
  pauseButton_ = new QPushButton("Pause", central);
  pauseButton_->setObjectName("pauseResumeButton");
  pauseButton_->setMinimumSize(90, 34);
  pauseButton_->hide();
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(startStop, 1);
  buttons->addWidget(pauseButton_);
  buttons->addWidget(Control(IDC_ABOUT));
  buttons->addWidget(Control(IDC_CLOSE));

  // Rows 0 to 3 hold the groups; the empty row 4 stretches, so the buttons in row 5 stay at the
  // bottom.
  auto* column = new QGridLayout;
  column->addWidget(outputGroup, 0, 0);
  column->addWidget(optionsGroup, 1, 0);
  column->addWidget(configure, 2, 0);
  // The banner takes the advanced group's place while the group is hidden.
  column->addWidget(advanced, 3, 0);
  // The banner shares cell 3,0 with the advanced group; which of the two shows decides what fills
  // it.
  column->addWidget(banner, 3, 0);
  column->setRowStretch(4, 1);
  column->addLayout(buttons, 5, 0);
  auto* page = new QHBoxLayout(central);
  page->addWidget(side, 0, Qt::AlignTop);
  page->addLayout(column, 1);

  // Names are set only after every widget exists; ids with no control are skipped.
  for (const ControlName& entry : kControlNames)
    if (QWidget* widget = Control(entry.id)) widget->setObjectName(entry.name);
  // Tab order follows the option table.
  QWidget* previous = nullptr;
  for (const ControlName& entry : kControlNames) {
    QWidget* widget = Control(entry.id);
    // Widgets that take no focus, such as labels and plain group boxes, are skipped so they do not
    // break the chain.
    if (!widget || widget->focusPolicy() == Qt::NoFocus) continue;
    // Each focusable control is linked after the previous one, in table order.
    if (previous) setTabOrder(previous, widget);
    previous = widget;
  }
}

void CMainDlg::BuildMenus() {
  // Each action keeps its id in its data and in commands_, so Command(id) finds it later; every
  // call here passes true.
  auto item = [this](QMenu* menu, int id, const QString& text, bool built) {
    QAction* action = menu->addAction(text);
    action->setData(id);
    action->setEnabled(built);  // items of parts not built yet stay in place, disabled
    commands_[id] = action;
    return action;
  };
  QMenu* file = menuBar()->addMenu("&File");
  // The File menu's first item uses the shared caption constant, not a literal.
  connect(item(file, ID_OPEN_LAST_FOLDER, kOpenLastFolderCaption, true), &QAction::triggered, this,
          &CMainDlg::OnOpenLastRecordingFolder);
  file->addSeparator();
  connect(item(file, ID_FILE_EXIT, "E&xit", true), &QAction::triggered, this, &CMainDlg::OnExit);

  setupMenu_ = menuBar()->addMenu("&Setup");
  connect(item(setupMenu_, ID_SHOW_CAMERA, "Show &Camera", true), &QAction::triggered, this, &CMainDlg::OnShowCamera);
  connect(item(setupMenu_, ID_SCHEDULE, "Schedule Recording", true), &QAction::triggered, this,
          &CMainDlg::OnScheduleRecording);
  connect(item(setupMenu_, ID_BRAND_SETTINGS, "Brand Settings", true), &QAction::triggered, this,
          &CMainDlg::OnBrandSettings);
  connect(item(setupMenu_, ID_DEFAULT_SETTINGS, "Default Settings", true), &QAction::triggered, this,
          &CMainDlg::OnDefaultSettings);
  // PrepareSetupMenu looks for this separator after Default Settings when it puts View Logs back.
  setupMenu_->addSeparator();
  connect(item(setupMenu_, ID_VIEW_LOGS, "View Logs", true), &QAction::triggered, this, &CMainDlg::OnViewLogs);
  connect(item(setupMenu_, ID_RESET, "Reset to Factory Defaults", true), &QAction::triggered, this,
          &CMainDlg::OnResetToFactoryDefaults);
  // The menu is checked again each time it opens, so a change to the event log setting shows
  // without rebuilding the menu.
  connect(setupMenu_, &QMenu::aboutToShow, this, &CMainDlg::PrepareSetupMenu);

  QMenu* tools = menuBar()->addMenu("&Tools");
  connect(item(tools, ID_PLAY_RECORDED, "Play Recorded Videos", true), &QAction::triggered, this,
          &CMainDlg::OnPlayRecordedVideos);
  connect(item(tools, ID_SNIPPING_TOOL, "Screenshot Tool", true), &QAction::triggered, this, &CMainDlg::OnSnippingTool);
  connect(item(tools, ID_PAINT, "Paint Program", true), &QAction::triggered, this, &CMainDlg::OnPaint);

  QMenu* help = menuBar()->addMenu("&Help");
  connect(item(help, ID_HELP_WEBSITE, "&Visit Website", true), &QAction::triggered, this, &CMainDlg::OnVisitWebsite);
  connect(item(help, ID_HELP_ABOUT, "&About", true), &QAction::triggered, this, &CMainDlg::OnAbout);
}

void CMainDlg::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName("statusBar");
  bar->setSizeGripEnabled(false);
  controls_[IDC_STATUS_BAR] = bar;
  // Each pane is a box holding an icon and a label; the labels are kept in panes_ and the icons in
  // paneIcons_.
  for (int pane = 0; pane < 4; ++pane) {
    auto* box = new QWidget(bar);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(2, 0, 2, 0);
    auto* icon = new QLabel(box);
    icon->setObjectName(QString("paneIcon%1").arg(pane));
    icon->setPixmap(style()->standardIcon(kPaneIcons[pane]).pixmap(14, 14));
    paneIcons_[pane] = icon;
    panes_[pane] = new QLabel(box);
    panes_[pane]->setObjectName(QString("pane%1").arg(pane));
    row->addWidget(icon);
    row->addWidget(panes_[pane], 1);
    // The panes share the bar's width as the window has it, so none runs
    // over another at any width; the recorded time always has its room.
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Pane 0 shows the recorded time, so its minimum is the widest such text plus 24 pixels; the
    // other panes need only 24.
    const int timeWidth = panes_[pane]->fontMetrics().horizontalAdvance(orvex::WidestRecordedTimeText());
    box->setMinimumWidth(pane == 0 ? timeWidth + 24 : 24);
    // The shares become stretch factors 20, 40, 22 and 18; on an 800-pixel bar that is about 160,
    // 320, 176 and 144 pixels, within the minimums.
    bar->addWidget(box, static_cast<int>(kPaneShares[pane] * 100));
  }
  // Width is set to kClientWidth and height to the window's size hint, after the status bar has
  // been added.
  resize(kClientWidth, sizeHint().height());
}

void CMainDlg::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // The panes' room changed: their texts are fitted again once the bar has
  // its new width.
  QTimer::singleShot(0, this, [this] {
    // Panes not yet built are skipped, since resize events can come before BuildStatusBar has
    // finished.
    for (int pane = 0; pane < 4; ++pane)
      if (panes_[pane]) SetPaneText(pane, PaneText(pane));
  });
}

// Null for an id never added.
QWidget* CMainDlg::Control(int id) const {
  const auto found = controls_.find(id);
  return found == controls_.end() ? nullptr : found->second;
}

// Null for an id BuildMenus never made.
QAction* CMainDlg::Command(int id) const {
  const auto found = commands_.find(id);
  return found == commands_.end() ? nullptr : found->second;
}

// The whole text, as set; the label may show it elided.
QString CMainDlg::PaneText(int pane) const { return panes_[pane]->property("wholeText").toString(); }

// The whole text is stored on the label, so later refits and PaneText work from it and not from
// what is shown.
void CMainDlg::SetPaneText(int pane, const QString& text) {
  QLabel* label = panes_[pane];
  label->setProperty("wholeText", text);
  // The reports pane's sign shows only when it has something to say: an
  // information sign for a saved recording, a warning for the rest.
  if (pane == 1) {
    paneIcons_[pane]->setVisible(!text.isEmpty());
    paneIcons_[pane]->setToolTip(text);
    // SavedPaneText with an empty name gives the start every saved-file report shares, so a text
    // beginning with it is treated as a saved recording.
    const bool saved = text.startsWith(QString::fromStdString(orvex::SavedPaneText("")));
    paneIcons_[pane]->setPixmap(
        style()->standardIcon(saved ? QStyle::SP_MessageBoxInformation : kPaneIcons[pane]).pixmap(14, 14));
  }
  // A text too long for its pane is cut and shows whole on hover: "Disk
  // full: recording stopp" told nobody where the file went. A file's name
  // is never cut: the folder before it is.
  label->parentWidget()->layout()->activate();  // the label's place, before the window is first shown
  // The room is the box's width minus where the label starts, minus 2 pixels; for example a
  // 300-pixel box with the label at x 20 leaves 278.
  const int room = label->parentWidget()->width() - label->x() - 2;
  const QString shown = orvex::FitStatusText(text, label->fontMetrics(), room);
  label->setText(shown);
  // The tooltip is set only when the text had to be cut; otherwise it is cleared.
  label->setToolTip(shown == text ? QString() : text);
}
