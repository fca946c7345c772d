// Every part the App owns, for the App's own files and its test probe.
#pragma once

#include "app/app.h"
#include "app/content.h"
#include "app/scheduler.h"
#include "app/time_trial.h"
#include "app/online.h"
#include "app/recompiling.h"
#include "app/presentation.h"
#include "app/sound_out.h"
#include "app/achievements_glue.h"
#include "app/race_watch.h"
#include "app/menu_controller.h"
