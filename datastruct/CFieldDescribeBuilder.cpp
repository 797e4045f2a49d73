#include "datastruct/CFieldDescribeBuilder.h"

CFieldDescribeBuilder::CFieldDescribeBuilder(uint16_t fieldId, int structSize, const char* fieldName,
                                             const char* comment, DescribeMembersFunc describeMembers)
{
    Begin(fieldId, structSize, fieldName, comment);
    if (describeMembers != nullptr) {
        // The shuffle chunks are built once, after the last member, rather
        // than again for every member registered.
        m_bRegistering = true;
        describeMembers();
        m_bRegistering = false;
        BuildShuffle();
    }
}
