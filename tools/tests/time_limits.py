"""The tests' wall-time limits, which are there to end a hung run, never to time a working one.
Each limit is written as what an ordinary machine needs; scaled() stretches it by the build's
factor (BUILD_TIME_SCALE, which CMake sets: a sanitizer build runs several times slower) and the
machine's (TEST_TIME_SCALE in the environment, for a slow or loaded one), so that a slow run is
never taken for a hung one."""
import math
import os


def _factor(name):
    text = os.environ.get(name, "")
    if not text:
        return 1.0
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (math.isfinite(value) and value > 0):
        raise ValueError("%s=%r: a positive number is needed, the factor the tests' time limits are "
                         "stretched by" % (name, text))
    return value


SCALE = _factor("BUILD_TIME_SCALE") * _factor("TEST_TIME_SCALE")


def scaled(seconds):
    """A time limit of seconds on an ordinary machine, for this build on this machine."""
    return seconds * SCALE
