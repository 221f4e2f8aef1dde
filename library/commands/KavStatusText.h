// What each library status code means, in words an administrator can act on.
// Programs that report a refused operation (kavctl) print "status N: TEXT".
#pragma once

#include <string>

// The meaning of a library status code. Codes 66 to 84 other than 72 and 77
// are the controller's status letters 'B' to 'T', whose meaning belongs to the
// firmware: they are named by their letter. Unknown codes say so.
std::string KavStatusText(int status);
