// wedgix: the pie chart program.
#include "piedemo/wedgix.h"

int main() { return piedemo::WedgixMain(); }
