// Every part the App owns and the types its operations take, for the App's
// own files and its test probe; app/app.h itself only names them.
#pragma once

#include "app/app.h"

#include "app/achievements_glue.h"
#include "app/app_game.h"
#include "app/content.h"
#include "app/edition_choice.h"
#include "app/frontend.h"
#include "app/log_files.h"
#include "app/menu_model.h"
#include "app/menu_state.h"
#include "app/online.h"
#include "app/pacing.h"
#include "app/race_watch.h"
#include "app/recompiled_code.h"
#include "app/recompiling.h"
#include "app/scheduler.h"
#include "app/sound_out.h"
#include "app/sound_path.h"
#include "app/start_up.h"
#include "app/time_trial.h"
#include "app/ui_script.h"
#include "app/version_folders.h"
#include "machine/machine.h"
#include "net/seat_input.h"
