// The service's answer records as the fakes of the page tests return them.
import type { Result, ResultKind } from '../src/api/types'

export const result = (ok: boolean, message: string, kind: ResultKind = ok ? 'done' : 'refused', id = 0): Result => ({
  ok,
  message,
  id,
  code: '',
  path: '',
  kind,
})
