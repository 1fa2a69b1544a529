// What the public site takes from the system settings for its writers: the
// default limit of projects per user. The condition of published documents
// is the data layer's (data::states::published, data::readerPublishedSQL).
#pragma once

namespace tv::site {

// default_project_limit when it is a positive whole number, else 10.
int GetDefaultProjectLimit();

}  // namespace tv::site
