// Built only by the test that checks the core's include fence: compiled with the core's
// include path, this widget include must stop the build.
#include <QtCore/QObject>
#include <QtWidgets/QWidget>

QWidget *widgetInTheCore()
{
    return nullptr;
}
