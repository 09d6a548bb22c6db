// Joins the viewers that are built apart: the quick view plays sounds and videos through the media
// view and loads pictures through the shared picture loader; the slide show plays sounds and
// videos through the media view and waits for their end.
#pragma once

namespace vexlo::ui {

void LinkViewers();

}  // namespace vexlo::ui
