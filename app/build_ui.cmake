# Builds the front end into OUT_DIR: installs its packages from the lock file
# when they are missing or older than the lock, then runs the build with the
# build settings file SETTINGS.
# Called by the build with -DUI_DIR=... -DNPM=... -DOUT_DIR=... -DSETTINGS=...
set(marker ${UI_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${marker} OR ${UI_DIR}/package-lock.json IS_NEWER_THAN ${marker})
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env MORVANE_BUILD_SETTINGS=${SETTINGS}
                        ${NPM} run --silent build -- --outDir ${OUT_DIR} --emptyOutDir
                WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the front end's build failed")
endif()
