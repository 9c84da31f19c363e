// Maps the wire token to the token entity, field by field.
#pragma once

#include "appcore/data/network/entity/token_dto.h"
#include "appcore/domain/entity/auth/user_token.h"

namespace velmora {

struct TokenDtoToUserTokenMapper {
  static UserToken map(const TokenDto& dto) {
    return UserToken{dto.accessToken, dto.tokenType, dto.expiresIn, dto.defaultRedirect};
  }
};

}  // namespace velmora
