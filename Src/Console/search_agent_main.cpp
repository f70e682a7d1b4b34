/*
 * Program entry point: passes the arguments to SearchAgentMain and returns its status.
 */
#include "AgentConsole.h"

int main(int argc, char **argv) { return SearchAgentMain(argc, argv); }
