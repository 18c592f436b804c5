// A build of the touch-injection plug-in whose delegate records frames instead
// of injecting them. It has the same file name and registration export as the
// real library and lives in bin/recording-plugin/, so a test can hand that
// folder to lumora::injection::loadPlugins and then read what reached the
// "injection" through the extra export below.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Copies the recorded frames as text into out (when capacity suffices) and
// returns the text's length. One line per frame; records separated by ';',
// each "pointerId,pointerFlags,x,y" in decimal. Example of a start of id 45 at
// (12, 34): "45,65542,12,34\n".
typedef size_t (*OrvaneRecordingPluginFramesFunction)(char* out, size_t capacity);
#define ORVANE_RECORDING_PLUGIN_FRAMES_SYMBOL "OrvaneRecordingPluginFrames"

#ifdef __cplusplus
}
#endif
