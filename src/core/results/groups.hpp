#pragma once
// The records and command answers the page reads, in groups kept apart by area so that each
// area's declarations sit in one file of this folder. `event_catalog.cpp` merges them into the
// sorted tables of event_catalog.hpp; a name declared in two groups is refused there (and by the
// contract writer).
#include <span>

#include "core/event_catalog.hpp"

namespace vorrel::core::events {

using CatalogGroup = const Tables&;

// The events of each area with the records they carry (an answer's records are declared by its
// command's body, in the command table).
// Sessions, their gates, stream and store.
CatalogGroup session_records_group();
// The state of a chat: the live slot's, a background chat's, and the answers that tell it.
CatalogGroup session_state_group();
// Git, files, projects, SSH, terminals and the side browser.
CatalogGroup workspace_group();
// Agent options, hooks, plugins, skills, MCP servers and sign-in, automations.
CatalogGroup agent_setup_group();
// Diagnostics, the agent CLI, the app itself, settings, secrets and the platform.
CatalogGroup diagnostics_group();
// Skins, media, the desktop (pet, tray, notifications) and voice.
CatalogGroup desktop_group();
// Accounts, chat-platform bridges, providers, the session API, the mirror and models.
CatalogGroup connections_group();

// Every group above.
std::span<const Tables* const> catalog_groups();

}  // namespace vorrel::core::events
