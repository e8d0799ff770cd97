#pragma once
// The send road's image step: the notice when the main route takes no images, and the image
// description pre-pass run on the blocking pool.
#include "core/runtime.hpp"
#include "session_manager/turn/send_road.hpp"

namespace vorrel::models_aux {

session_manager::ImageServices image_services(core::Runtime& runtime);

}  // namespace vorrel::models_aux
