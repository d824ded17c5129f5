// The access-rule values are typed by their one signature each; a group or a role has its
// member's type, so PERMISSION takes it where a member stands. No language has SQL for them.
#include "components/translator/functions/quelm/permission.h"

#include <gtest/gtest.h>

#include <string>

#include "components/translator/functions/quelm/constructors_support.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::functions::quelm {
namespace {

class PermissionTypes : public testing_support::CompiledSelectTest {};

TEST_F(PermissionTypes, GroupsAndRolesTakeTheirMembersPlace) {
  const char* const calls[] = {
      "PERMISSION(USER('user-1', 'analyst', 'hq'), PRIVILEGE('read', 'Read access'), "
      "NAMESPACE('features.analytics'), 'allow')",
      "PERMISSION(USER_GROUP('team', ARRAY[USER('user-1', 'analyst', 'hq')]), ROLE('viewer', "
      "'Viewer', ARRAY[PRIVILEGE('read', 'Read access')]), NAMESPACE_GROUP('all', "
      "ARRAY[NAMESPACE('features.analytics')]), 'deny')",
      "PERMISSION(USER('u', 'p', 'l'), PRIVILEGE('r', 'd'), NAMESPACE('n'), 'any text')",
  };
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    const auto features = typed_select(call);
    EXPECT_EQ(features->get("X")->feature_type->get_family(), shared::DataTypeEnum::PERMISSION);
  }
  EXPECT_EQ(typed_select("PROJECT('p', 'd')")->get("X")->feature_type->get_family(),
            shared::DataTypeEnum::PROJECT);
}

TEST_F(PermissionTypes, OnlyTheDeclaredSignatureMatches) {
  for (const char* call : {"PROJECT('p')", "USER_GROUP('team', 'not users')",
                           "PERMISSION(PRIVILEGE('r', 'd'), USER('u', 'p', 'l'), NAMESPACE('n'), "
                           "'allow')"}) {
    SCOPED_TRACE(call);
    EXPECT_THROW(typed_select(call), shared::UserException);
  }
  // Nothing has SQL: the one template key holds no text.
  const auto record = permission_function();
  ASSERT_EQ(record.templates.size(), 1u);
  EXPECT_FALSE(record.templates.front().usable());
  EXPECT_EQ(functions::function_names(permission_module()),
            (std::vector<std::string>{"PROJECT", "USER", "USER_GROUP", "NAMESPACE",
                                      "NAMESPACE_GROUP", "PRIVILEGE", "ROLE", "PERMISSION"}));
  EXPECT_TRUE(meta_module().entries.empty());
}

} // namespace
} // namespace tarnvale::translator::functions::quelm
