// TXTSEEK: find words or characters in a string. Started by the host on its channel; reads no
// command line.
#include "extlink/arg_exchange.h"
#include "stringtools/find_tool.h"
#include "stringtools/tool_frame.h"

STRING_TOOL_DESCRIPTION("Find words or characters in a string");

int main() { return stringtools::RunFindTool(extlink::ArgProcessLink()); }
