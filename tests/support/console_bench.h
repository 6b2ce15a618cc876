#pragma once
// A console on a simulated station: the headless host on the bench's virtual
// clock and scripted operator, and the console's shared state in a program
// folder of its own.
#include <gtest/gtest.h>

#include "operations/console_state.h"
#include "support/sim_fixture.h"
#include "ui/headless_host.h"

namespace testing_support {

class ConsoleBench : public SimBench {
public:
    explicit ConsoleBench(int programmers) : SimBench(programmers) {
        console.ProgramFolder = programFolder.path();
        mcuFile = console.PathOf("MCUType.mcu");
    }

    TempFolder programFolder;
    operations::ConsoleState console;
    ui::HeadlessHost host{clock, op, [](const std::string& fault) { ADD_FAILURE() << fault; }};
};

}  // namespace testing_support
