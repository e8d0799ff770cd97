#pragma once
// Carrying an existing set-up into the application: the relay key and address of the sister
// desktop product, and a look at the agent CLI's own sign-in. Both mark onboarding done.
#include "core/command_types.hpp"
#include "core/results/diagnostics.hpp"

namespace vorrel::importers {

// {message, ok, path}; "tamsel config not found in known locations" when there is no file.
// The key is stored as the relay secret and never logged or answered.
commands::Answer<core::records::TamselConfigImported> import_tamsel_config_command();
// {messages, ok}: ok when the CLI's sign-in file exists.
commands::Answer<core::records::CliConfigImported> import_vorrel_cli_config_command();

}  // namespace vorrel::importers
