// TXTPUT: insert words or characters into a string. Started by the host on its channel; reads no
// command line.
#include "extlink/arg_exchange.h"
#include "stringtools/insert_tool.h"
#include "stringtools/tool_frame.h"

STRING_TOOL_DESCRIPTION("Insert words or characters into a string");

int main() { return stringtools::RunInsertTool(extlink::ArgProcessLink()); }
