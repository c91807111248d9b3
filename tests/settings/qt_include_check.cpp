// Compiled, never run: the settings headers must build in a file that includes Qt first.
#include <QObject>

#include "inidocument.h"
#include "inifile.h"
#include "windowplacement.h"
