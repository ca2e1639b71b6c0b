// stelloprog-show: names the module it runs on, then lists every attached
// CP210x bridge with what it holds and whether stelloprog can program it. It
// never writes to a bridge.
#include <cstdio>
#include <cstring>

#include "bridge/inspect.h"
#include "console.h"
#include "platform.h"

namespace {

const char usageText[] =
    "usage: stelloprog-show\n"
    "Lists every attached CP210x bridge with what it holds; writes nothing.\n"
    "Exit codes: 0 every field read, 1 no bridge, 2 a bridge or a field could not be read,\n"
    "3 wrong arguments.\n";

}  // namespace

int main(int argc, char** argv) {
    setUpConsole();
    if (argc > 1) {
        const bool help = strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0;
        consolePrint(help ? stdout : stderr, "%s", usageText);
        return help ? showAllRead : showBadUsage;
    }

    loadManufacturingLibrary();
    ModuleView module;
    module.file = manufacturingLibraryFile();
    module.loaded = manufacturingLibraryOperation("CP210x_GetNumDevices") != nullptr;
    module.describe = reinterpret_cast<StelloDescribeModule>(manufacturingLibraryOperation(STELLO_DESCRIBE_MODULE));
    module.answersLikeClone =
        reinterpret_cast<StelloAnswersLikeClone>(manufacturingLibraryOperation(STELLO_ANSWERS_LIKE_CLONE));
    module.serialPorts =
        reinterpret_cast<StelloGetSerialPorts>(manufacturingLibraryOperation(STELLO_GET_SERIAL_PORTS));
    const int result = showBridges(module);
    unloadManufacturingLibrary();
    return result;
}
