// How a status pane's text is shortened to fit.
#pragma once

#include <QFontMetrics>
#include <QString>

namespace orvex {

// The text as it fits in `room` pixels. A text that names a file keeps the
// file's name whole and shortens the folder before it in its middle ("Saved:
// /home/ada/Vid…/Orvex/Weekly demo.mp4"); any other text is cut at its end.
QString FitStatusText(const QString& text, const QFontMetrics& metrics, int room);

// The widest text the recorded-time pane shows, which it must never cut.
QString WidestRecordedTimeText();

}  // namespace orvex
