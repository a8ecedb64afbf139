// How `capmill record` ends a recording: at its time limit or at SIGINT and
// SIGTERM, taken by one thread while every thread blocks them.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <cstdio>

// SIGINT and SIGTERM: a recording's stop.
const sigset_t& StopSignals();
// The same and SIGUSR1: a replay's save.
const sigset_t& ReplaySignals();

// The engine's state callback: sets the std::atomic<bool> it is given once
// the recording's clock runs.
void NoteStarted(int state, void* started);

// Stops the recording `seconds` after it started (0: no limit) or at a stop
// signal, saying so on `messages`, until `finished`. With `save`, SIGUSR1
// calls it, and so does the stop when saveAtStop.
void WatchForStop(std::FILE* messages, double seconds, const std::atomic<bool>& started,
                  const std::atomic<bool>& finished, const std::function<void()>& save = {},
                  bool saveAtStop = false);
