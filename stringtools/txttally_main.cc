// TXTTALLY: find the number of words in a string. Started by the host on its channel; reads no
// command line.
#include "extlink/arg_exchange.h"
#include "stringtools/tally_tool.h"
#include "stringtools/tool_frame.h"

STRING_TOOL_DESCRIPTION("Find the number of words in a string");

int main() { return stringtools::RunTallyTool(extlink::ArgProcessLink()); }
