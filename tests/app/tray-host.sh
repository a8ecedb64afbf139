#!/bin/sh
# What a desktop's tray host does with OrvexLite's StatusNotifierItem, over
# D-Bus with gdbus: finds the item, reads its menu, tooltip and icon, and
# clicks Start, then Stop, twice. Prints what it read ("idle: LAYOUT", "recording
# tip: TOOLTIP", ...). Run in the session, with the program already started;
# FOLDER holds its app.log and debug.log.
#
#   tray-host.sh FOLDER
watcher="--dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher"
for _ in $(seq 100); do
  item=$(gdbus call --session $watcher --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher \
    RegisteredStatusNotifierItems | grep -o "'[^']*'" | tr -d "'" | head -1)
  [ -n "$item" ] && break
  sleep 0.1
done
echo "item=$item"
service=${item%%/*}
path=/${item#*/}
prop() {
  gdbus call --session --dest "$service" --object-path "$path" --method org.freedesktop.DBus.Properties.Get \
    org.kde.StatusNotifierItem "$1"
}
menu=$(prop Menu | grep -o "'/[^']*'" | tr -d "'")
layout() {
  gdbus call --session --dest "$service" --object-path "$menu" --method com.canonical.dbusmenu.AboutToShow 0 >/dev/null
  gdbus call --session --dest "$service" --object-path "$menu" --method com.canonical.dbusmenu.GetLayout -- 0 -1 "@as []"
}
click() {
  id=$(layout | grep -o "([0-9]*, {[^}]*'label': <'$1'>" | head -1 | grep -o "^([0-9]*" | tr -d "(")
  gdbus call --session --dest "$service" --object-path "$menu" --method com.canonical.dbusmenu.Event -- \
    "$id" clicked "<0>" 0 >/dev/null
}
state() {
  echo "$1: $(layout)"
  echo "$1 tip: $(prop ToolTip)"
  echo "$1 icon: $(prop IconPixmap | md5sum)"
}
state idle
click Start
for _ in $(seq 100); do grep -q "Starting video thread" "$1/app.log" && break; sleep 0.1; done
sleep 3
state recording
click Stop
for _ in $(seq 100); do grep -q "Saving file path" "$1/debug.log" && break; sleep 0.1; done
# A second recording: the share the person allowed is restored, not asked again.
sleep 1
click Start
sleep 2
click Stop
for _ in $(seq 100); do [ "$(grep -c "Saving file path" "$1/debug.log")" -ge 2 ] && break; sleep 0.1; done
