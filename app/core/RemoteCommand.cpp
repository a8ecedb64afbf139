/*
 * Maps command words from the command line to RemoteCommand values through one table that is read
 * in both directions. Names are parsed into commands, and commands are turned back into names. In
 * a list of arguments, the first word that matches an entry wins.
 */
#include "core/RemoteCommand.h"

namespace orvex {
namespace {

struct Named {
  const char* name;
  RemoteCommand command;
};
constexpr Named kCommands[] = {
    {"StartRecording", RemoteCommand::Start},   {"StartRecordingMinimize", RemoteCommand::Start},
    {"StopRecording", RemoteCommand::Stop},     {"PauseRecording", RemoteCommand::Pause},
    {"ResumeRecording", RemoteCommand::Resume}, {"ToggleRecording", RemoteCommand::Toggle},
};

}  // namespace

std::optional<RemoteCommand> RemoteCommandNamed(const std::string& name) {
  for (const Named& entry : kCommands)
    if (name == entry.name) return entry.command;
  return std::nullopt;
}

std::optional<RemoteCommand> RemoteCommandIn(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments)
    if (const auto command = RemoteCommandNamed(argument)) return command;
  return std::nullopt;
}

// Two names map to Start and the first entry wins, so Start gives "StartRecording". A value with
// no entry gives an empty string.
const char* RemoteCommandName(RemoteCommand command) {
  for (const Named& entry : kCommands)
    if (entry.command == command) return entry.name;
  return "";
}

bool StartsARecording(RemoteCommand command) {
  return command == RemoteCommand::Start || command == RemoteCommand::Toggle;
}

}  // namespace orvex
