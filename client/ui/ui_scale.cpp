/*
 * Holds one shared float, read and replaced through two plain functions.
 */
#include "client/ui/ui_scale.h"

namespace quarn::client {

namespace {

float g_ui_scale = 1.0f;

}  // namespace

float ui_scale() { return g_ui_scale; }
void set_ui_scale(float scale) { g_ui_scale = scale; }

}  // namespace quarn::client
