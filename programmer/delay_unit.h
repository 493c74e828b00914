// One delay unit: a busy loop of 65,535 iterations, each with a short inner spin whose count the
// build sets from the board clock (delay_unit.S), written in assembly so that no optimisation
// level can shorten or remove it.
#pragma once

extern "C" void delay_unit();
