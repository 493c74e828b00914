// One delay unit: a busy loop of 65,535 iterations, written in assembly (delay_unit.S) so that
// no optimisation level can shorten or remove it.
#pragma once

extern "C" void delay_unit();
