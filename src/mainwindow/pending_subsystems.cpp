// Stand-ins for what later subsystems bring; each definition moves to its own folder
// (and does its real work) when that subsystem is built.
#include "mainwindow/MailApp.h"

// Retrieval: the first run at once, then every 600 seconds.
void MailApp::start_auto_update_placeholder() {}
void MailApp::stop_auto_update_placeholder() {}

// Main window lists: loading the main classification file into the two lists.
void MailApp::load_from_csv() {}
