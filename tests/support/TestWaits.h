// The waits the tests hand to the layers below the windows, in place of the
// windows' busy state.
#pragma once

#include "core/Wait.h"

// Counts its call backs and never stops the wait.
class CountingWait : public Wait {
public:
    int calls = 0;

protected:
    void whileWaiting() override { ++calls; }
};

// Lets `callsBeforeStop` call backs pass, then stops the wait as the user's
// stop does, at every call back after them.
class StoppingWait : public Wait {
public:
    explicit StoppingWait(int callsBeforeStop) : callsBeforeStop_(callsBeforeStop) {}
    int calls = 0;

protected:
    void whileWaiting() override {
        if (++calls > callsBeforeStop_)
            throw Cancelled();
    }

private:
    int callsBeforeStop_;
};
