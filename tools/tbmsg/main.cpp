// The tbmsg program: everything happens in tbmsg_main.
#include <cstdio>

#include "tools/tbmsg/tbmsg.h"

int main(int argc, char** argv) { return tbmsg::tbmsg_main(argc, argv, stdout, stderr); }
