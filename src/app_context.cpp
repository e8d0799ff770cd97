/*
 * Builds the context purely from its members' default values.
 */
#include "app_context.hpp"

namespace vorrel::app_context {

AppContext build() { return AppContext{}; }

}  // namespace vorrel::app_context
