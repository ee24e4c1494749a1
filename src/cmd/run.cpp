#include "cmd/run.h"

#include <optional>

#include "cmd/run_connect.h"
#include "cmd/run_dispatch.h"
#include "cmd/run_finish.h"
#include "cmd/run_options.h"
#include "cmd/run_prepare.h"
#include "op/progress.h"
#include "platform/term/status_line.h"

namespace tarnwick::cmd {

int runDriver(const platform::flags::Command& cmd, const std::vector<std::string>&, RunEnd& end) {
  RunOptions options = readRunOptions(cmd);
  auto run = prepareRun(options, end);
  if (!run) return run.error();
  // Live progress only for a person watching a terminal; logs and pipes get the plain lines.
  std::optional<platform::term::StatusLine> progress;
  if (platform::term::StatusLine::TerminalWanted()) progress.emplace(op::CurrentProgressText);
  auto client = connect(options, run->trust);
  if (!client) return 0;  // an interrupt came first: its status ends the run
  const op::MigrationOptions migration = migrationOptions(options, *run, end);
  platform::Error err = dispatchScope(options, migration, *client);
  return finishRun(options, *run, migration, err);
}

}  // namespace tarnwick::cmd
