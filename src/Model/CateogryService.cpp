/*
 * Builds the history list from the records given and appends new records at its end.
 */
#include "Model/CateogryService.h"

CateogryService::CateogryService(std::vector<CategoryInfoPtr> cates, QObject* parent)
    : QObject(parent), cates_(std::move(cates)) {}

void CateogryService::append(CategoryInfoPtr cate) {
    cates_.push_back(std::move(cate));
}
