#pragma once

#include "platform/BlobField.h"

// A BLOB field holding a picture.
class TGraphicField : public TBlobField {
    Q_OBJECT
public:
    using TBlobField::TBlobField;
};
