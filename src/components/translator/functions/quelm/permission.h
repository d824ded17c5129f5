// The values of role-based access rules: projects, users and user groups, namespaces and their
// groups, privileges and roles, and the permission that joins a user, a privilege, a namespace and
// an allow-or-deny word. They exist for typing only: no language has SQL for them. A group or a
// role has its member's type, so it is taken wherever a member is.
#pragma once

#include "components/translator/functions/registration.h"
#include "datamodel/functions/function.h"

namespace tarnvale::translator::functions::quelm {

datamodel::FunctionConfig project_function();
datamodel::FunctionConfig user_function();
datamodel::FunctionConfig user_group_function();
datamodel::FunctionConfig namespace_function();
datamodel::FunctionConfig namespace_group_function();
datamodel::FunctionConfig privilege_function();
datamodel::FunctionConfig role_function();
datamodel::FunctionConfig permission_function();

// The module's registration table, in source order.
const functions::CatalogueModule& permission_module();
// The metadata module holds no definition.
const functions::CatalogueModule& meta_module();

} // namespace tarnvale::translator::functions::quelm
