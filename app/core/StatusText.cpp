#include "core/StatusText.h"

#include <algorithm>

#include "core/RecordingStatus.h"

namespace orvex {

QString FitStatusText(const QString& text, const QFontMetrics& metrics, int room) {
  room = std::max(room, 1);
  if (metrics.horizontalAdvance(text) <= room) return text;
  const qsizetype first = text.indexOf('/'), last = text.lastIndexOf('/');
  if (first < 0) return metrics.elidedText(text, Qt::ElideRight, room);
  // What comes before the path ("Saved: ") and the name, from the folder's
  // last slash on, stay whole; the folders between give way.
  const QString before = text.left(first), name = text.mid(last);
  const int left = room - metrics.horizontalAdvance(before + name);
  // Without room for any folder the name is still shown whole.
  const QString ellipsis(QChar(0x2026));
  if (left <= metrics.horizontalAdvance(ellipsis)) return before + ellipsis + name;
  return before + metrics.elidedText(text.mid(first, last - first), Qt::ElideMiddle, left) + name;
}

QString WidestRecordedTimeText() {
  // Minutes grow past two digits only after 100 minutes; the pane is sized
  // for three.
  return QString::fromStdString(RecordingPaneText(RecordingPhase::Recording, (888 * 60 + 58) * 1000));
}

}  // namespace orvex
