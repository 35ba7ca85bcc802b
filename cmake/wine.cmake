# BRIMTICK_WINE, the Wine that runs the Windows programs, as tools/wine.sh
# finds it for the scripts. Set it on the command line to use another.
if(NOT BRIMTICK_WINE)
  execute_process(
    COMMAND bash -c "source \"$0\" && printf %s \"$wine\"" ${PROJECT_SOURCE_DIR}/tools/wine.sh
    OUTPUT_VARIABLE wine
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "No Wine found: install wine64 (bash tools/deps.sh test)")
  endif()
  set(BRIMTICK_WINE ${wine} CACHE FILEPATH "The 64-bit Wine loader")
endif()
