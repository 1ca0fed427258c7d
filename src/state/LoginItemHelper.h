#pragma once
// Placeholder until the state object's login-item helper lands.
enum class LoginItemStatus
{
    enabled,
    disabled,
    requiresApproval,
    unavailable
};
namespace LoginItemHelper {
inline LoginItemStatus currentStatus()
{
    return LoginItemStatus::unavailable;
}
} // namespace LoginItemHelper
