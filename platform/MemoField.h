#pragma once

#include "platform/BlobField.h"

// A BLOB field holding text.
class TMemoField : public TBlobField {
    Q_OBJECT
public:
    using TBlobField::TBlobField;
};
