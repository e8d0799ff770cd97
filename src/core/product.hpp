#pragma once
// The product's own names and the event names that several modules send.

namespace vorrel::product {

// The bundle identifier: the data folder's name and the key store's service.
inline constexpr char kIdentifier[] = "zuz.urorazadi.vorrel-app";
inline constexpr char kName[] = "Vorrel";
// The agent's model when nothing else names one, and the one before it (older settings name it).
inline constexpr char kDefaultModel[] = "vorrel-4.6";
inline constexpr char kPreviousModel[] = "vorrel-4.5";

}  // namespace vorrel::product
