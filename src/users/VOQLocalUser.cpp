/*
 * Defines TVOQLocalUser's out-of-line destructor, which adds no cleanup.
 */
#include "users/VOQLocalUser.h"

namespace murmo {

TVOQLocalUser::~TVOQLocalUser() = default;

}  // namespace murmo
