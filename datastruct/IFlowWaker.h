#ifndef KQ_DATASTRUCT_IFLOWWAKER_H
#define KQ_DATASTRUCT_IFLOWWAKER_H

// What a cached flow wakes after every append: the reactor that publishes
// the flow implements it, so that a wait of its polling step ends early.
// The flow holds it borrowed and never deletes it.
// Thread: WakeUp is called on the appending thread, any thread.
class IFlowWaker
{
public:
    virtual void WakeUp() = 0;

protected:
    ~IFlowWaker() = default;
};

#endif
