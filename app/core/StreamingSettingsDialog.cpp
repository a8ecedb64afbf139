/*
 * Lets the user edit the streaming server list in a dialog that works on a copy, servers_. The
 * copy is loaded from the store, or is one default entry when the store has none, and only OK
 * writes it back; Close discards it. The tree's rows match servers_ by index and Fill rebuilds
 * them from it. selected_ holds the row shown in the edit fields, or -1. Add, Modify and Remove
 * validate or confirm, change servers_, then rebuild the list and clear the fields and selection.
 */
#include "core/StreamingSettingsDialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/Product.h"
#include "platform/UserPrompts.h"

using namespace orvex;

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

CStreamingSettingsDlg::CStreamingSettingsDlg(RegistryStore& store, UserPrompts& prompts, QWidget* parent)
    : QDialog(parent), store_(store), prompts_(prompts) {
  setWindowTitle("Customize Streaming Servers");
  list_ = new QTreeWidget(this);
  list_->setColumnCount(3);
  list_->setHeaderLabels({"Server", "RTMP URL", "Key"});
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setAllColumnsShowFocus(true);
  list_->setColumnWidth(0, 120);
  list_->setColumnWidth(1, 350);
  list_->setColumnWidth(2, 150);

  auto* add = new QPushButton("Add", this);
  auto* modify = new QPushButton("Modify", this);
  auto* remove = new QPushButton("Remove", this);
  auto* fields = new QGroupBox("Server Settings", this);
  name_ = new QLineEdit(fields);
  url_ = new QLineEdit(fields);
  key_ = new QLineEdit(fields);
  // A stream key is a password to the channel: hidden unless asked for.
  key_->setEchoMode(QLineEdit::Password);
  showKey_ = new QCheckBox("Show", fields);
  // Every row's key column is rewritten along with the edit field's echo mode, so the list follows
  // the same choice. Signals are blocked so these text changes raise no itemChanged.
  connect(showKey_, &QCheckBox::toggled, this, [this](bool shown) {
    key_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    const QSignalBlocker quiet(list_);
    for (int row = 0; row < list_->topLevelItemCount() && row < static_cast<int>(servers_.size()); ++row)
      list_->topLevelItem(row)->setText(2, ShownKey(servers_[row].key));
  });
  auto* keyRow = new QHBoxLayout;
  keyRow->addWidget(key_);
  keyRow->addWidget(showKey_);
  enable_ = new QCheckBox("Enable Server", fields);
  auto* form = new QFormLayout(fields);
  form->addRow("Server:", name_);
  form->addRow("RTMP URL:", url_);
  form->addRow("Key:", keyRow);
  form->addRow(enable_);
  ok_ = new QPushButton("OK", this);
  close_ = new QPushButton("Close", this);

  auto* editButtons = new QHBoxLayout;
  editButtons->addWidget(add);
  editButtons->addWidget(modify);
  editButtons->addWidget(remove);
  editButtons->addStretch();
  auto* closing = new QHBoxLayout;
  closing->addStretch();
  closing->addWidget(ok_);
  closing->addWidget(close_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Add | Edit | Remove Streaming Servers", this));
  layout->addWidget(list_);
  layout->addLayout(editButtons);
  layout->addWidget(fields);
  layout->addLayout(closing);
  resize(700, 480);

  connect(add, &QPushButton::clicked, this, &CStreamingSettingsDlg::OnAdd);
  connect(modify, &QPushButton::clicked, this, &CStreamingSettingsDlg::OnModify);
  connect(remove, &QPushButton::clicked, this, &CStreamingSettingsDlg::OnRemove);
  connect(ok_, &QPushButton::clicked, this, &CStreamingSettingsDlg::OnOk);
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  connect(list_, &QTreeWidget::itemChanged, this, &CStreamingSettingsDlg::OnItemChanged);
  connect(list_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item) { SelectRow(item ? list_->indexOfTopLevelItem(item) : -1); });
  // clicked fires only on user clicks, not on setChecked, so SelectRow and OnItemChanged can set
  // the box without writing back. Setting the row's check state here raises itemChanged, which
  // stores the same value again.
  connect(enable_, &QCheckBox::clicked, this, [this](bool checked) {
    if (selected_ < 0) return;
    servers_[selected_].enabled = checked ? 1 : 0;
    list_->topLevelItem(selected_)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  });

  servers_ = ReadStreamingServers(store_);
  if (servers_.empty()) servers_.push_back(DefaultStreamingServer());
  Fill();
}

void CStreamingSettingsDlg::Fill() {
  // Blocked so setCheckState during the rebuild does not run OnItemChanged, and clearing the
  // current item does not run SelectRow. That is why selected_ is reset by hand below.
  const QSignalBlocker quiet(list_);
  list_->clear();
  for (const StreamingServer& server : servers_) {
    auto* item = new QTreeWidgetItem(list_, {Q(server.name), Q(server.rtmpUrl), ShownKey(server.key)});
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, server.enabled ? Qt::Checked : Qt::Unchecked);
  }
  list_->setCurrentItem(nullptr);
  selected_ = -1;
}

QString CStreamingSettingsDlg::ShownKey(const std::string& key) const {
  // A stored key always shows as eight bullets whatever its length, so its length is hidden. An
  // empty key stays empty, so a missing key is visible.
  return showKey_->isChecked() || key.empty() ? Q(key) : QString(8, QChar(0x2022));
}

void CStreamingSettingsDlg::ClearFields() {
  name_->clear();
  url_->clear();
  key_->clear();
  enable_->setChecked(false);
  selected_ = -1;
}

void CStreamingSettingsDlg::SelectRow(int row) {
  selected_ = row;
  // An index outside servers_, including -1 for no current item, only clears the selection; the
  // fields keep their text.
  if (row < 0 || row >= static_cast<int>(servers_.size())) {
    selected_ = -1;
    return;
  }
  const StreamingServer& server = servers_[row];
  name_->setText(Q(server.name));
  url_->setText(Q(server.rtmpUrl));
  key_->setText(Q(server.key));
  enable_->setChecked(server.enabled != 0);
}

void CStreamingSettingsDlg::OnItemChanged(QTreeWidgetItem* item, int column) {
  const int row = list_->indexOfTopLevelItem(item);
  // Only the check box column carries data back into servers_.
  if (column != 0 || row < 0) return;
  servers_[row].enabled = item->checkState(0) == Qt::Checked ? 1 : 0;
  if (row == selected_) enable_->setChecked(servers_[row].enabled != 0);
}

bool CStreamingSettingsDlg::FieldsAcceptable(StreamingServer& entry) {
  // The entry is filled from the fields even when it is rejected; callers use it only when this
  // returns true.
  entry = {name_->text().toStdString(), url_->text().toStdString(), key_->text().toStdString(),
           enable_->isChecked() ? 1 : 0};
  // Both are required because ParseServerEntry drops an entry missing either one when the list is
  // read back.
  if (entry.name.empty() || entry.rtmpUrl.empty()) {
    prompts_.Tell(kProgramName, "Please fill in Server Name and RTMP URL", UserPrompts::Icon::Warning);
    return false;
  }
  if (const std::string problem = ServerEntryProblem(entry); !problem.empty()) {
    prompts_.Tell(kProgramName, problem, UserPrompts::Icon::Warning);
    return false;
  }
  return true;
}

void CStreamingSettingsDlg::OnAdd() {
  StreamingServer entry;
  if (!FieldsAcceptable(entry)) return;
  // New entries go to the end. Fill then clears the selection and ClearFields empties the fields
  // for the next entry.
  servers_.push_back(entry);
  Fill();
  ClearFields();
}

void CStreamingSettingsDlg::OnModify() {
  if (selected_ < 0) {
    prompts_.Tell(kProgramName, "Please select a server to modify", UserPrompts::Icon::Warning);
    return;
  }
  StreamingServer entry;
  if (!FieldsAcceptable(entry)) return;
  // Replaces the whole entry from the fields, enabled flag included.
  servers_[selected_] = entry;
  Fill();
  ClearFields();
}

void CStreamingSettingsDlg::OnRemove() {
  if (selected_ < 0) {
    prompts_.Tell(kProgramName, "Please select a server to remove", UserPrompts::Icon::Warning);
    return;
  }
  if (!prompts_.Ask(kProgramName, "Are you sure you want to remove this server?", UserPrompts::Icon::Question, false))
    return;
  // Rows after the removed one move up by one, which Fill reflects.
  servers_.erase(servers_.begin() + selected_);
  Fill();
  ClearFields();
}

void CStreamingSettingsDlg::OnOk() {
  // The list's check boxes are copied into servers_ once more before writing, so they decide each
  // entry's enabled flag.
  for (int row = 0; row < list_->topLevelItemCount() && row < static_cast<int>(servers_.size()); ++row)
    servers_[row].enabled = list_->topLevelItem(row)->checkState(0) == Qt::Checked ? 1 : 0;
  WriteStreamingServers(store_, servers_);
  accept();
}
