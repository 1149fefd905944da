// `gaugehost new PROJECT_DIR NAME`: a gauge project against the installed kit,
// or one more gauge folder in one. The new gauge builds and passes its
// scenario as it stands; its name (the module's file name less ".gau") is
// written once, in the project's zarn_gauge line, so renaming it means that
// line and the folder.
#pragma once

#include <iosfwd>
#include <string>

namespace gaugehost {

int command_new(const std::string& project_dir, const std::string& name, std::ostream& out, std::ostream& err);

}  // namespace gaugehost
