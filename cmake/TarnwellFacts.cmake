# The facts about the program that its code, its build and its scripts share, each
# written once here:
#  - the configure step includes this file and turns it into the header
#    programfacts.h (cmake/programfacts.h.in);
#  - a script reads it without a build, as shell assignments:
#      eval "$(cmake -P cmake/TarnwellFacts.cmake)"

set(TARNWELL_PROGRAM_NAME Tarnwell)
# The release's date as year.month.day; the caption shows it as "25 Jan 19".
set(TARNWELL_VERSION 2019.1.25)
set(TARNWELL_SETTINGS_FILE_NAME Tarnwellini.txt)
# The photograph the program loads, by its bare name, from the folder it starts in.
set(TARNWELL_PHOTO_NAME Kids-146x120Train-18411-Centre-18411-17-00C8037.jpg)
# The program icon's square sizes, each a PNG rendered from resources/icons/tarnwell.svg.
set(TARNWELL_ICON_SIZES 256 128 64 48 32 16)

string(REPLACE "." ";" _tarnwell_date "${TARNWELL_VERSION}")
list(GET _tarnwell_date 0 _tarnwell_year)
list(GET _tarnwell_date 1 _tarnwell_month)
list(GET _tarnwell_date 2 _tarnwell_day)
# The same date as the software-centre metadata writes it: 2019-01-25.
string(REGEX REPLACE "^(.)$" "0\\1" _tarnwell_mm "${_tarnwell_month}")
string(REGEX REPLACE "^(.)$" "0\\1" _tarnwell_dd "${_tarnwell_day}")
set(TARNWELL_RELEASE_DATE "${_tarnwell_year}-${_tarnwell_mm}-${_tarnwell_dd}")
set(_tarnwell_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
math(EXPR _tarnwell_month "${_tarnwell_month} - 1")
list(GET _tarnwell_months ${_tarnwell_month} _tarnwell_month)
string(SUBSTRING "${_tarnwell_year}" 2 2 _tarnwell_year)
set(TARNWELL_VERSION_TEXT "${_tarnwell_day} ${_tarnwell_month} ${_tarnwell_year}")
set(TARNWELL_CAPTION "${TARNWELL_PROGRAM_NAME}, version ${TARNWELL_VERSION_TEXT}")
# The same version as Windows' version information writes it: four numbers, 2019,1,25,0.
string(REPLACE "." "," TARNWELL_VERSION_COMMAS "${TARNWELL_VERSION}.0")

# The licence's copyright line, as Windows' version information and the installer show
# it, and its holder, who publishes the program.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../LICENSE" TARNWELL_COPYRIGHT
  REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright (\\(c\\) )?[0-9, -]+" "" TARNWELL_PUBLISHER "${TARNWELL_COPYRIGHT}")

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  list(JOIN TARNWELL_ICON_SIZES " " _tarnwell_sizes)
  set(_tarnwell_lines
    "TARNWELL_PROGRAM_NAME='${TARNWELL_PROGRAM_NAME}'"
    "TARNWELL_VERSION='${TARNWELL_VERSION}'"
    "TARNWELL_VERSION_TEXT='${TARNWELL_VERSION_TEXT}'"
    "TARNWELL_RELEASE_DATE='${TARNWELL_RELEASE_DATE}'"
    "TARNWELL_CAPTION='${TARNWELL_CAPTION}'"
    "TARNWELL_COPYRIGHT='${TARNWELL_COPYRIGHT}'"
    "TARNWELL_SETTINGS_FILE_NAME='${TARNWELL_SETTINGS_FILE_NAME}'"
    "TARNWELL_PHOTO_NAME='${TARNWELL_PHOTO_NAME}'"
    "TARNWELL_ICON_SIZES='${_tarnwell_sizes}'")
  list(JOIN _tarnwell_lines "\n" _tarnwell_lines)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${_tarnwell_lines}")
endif()
