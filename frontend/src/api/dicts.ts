import { callBackend } from './backend'
import type { DictItem, DictType, Result } from './types'

export const listDicts = (): Promise<DictItem[]> => callBackend('ListDicts')
export const addDict = (type: DictType, value: string): Promise<Result> => callBackend('AddDict', type, value)
export const setDictEnabled = (id: number, enabled: boolean): Promise<Result> =>
  callBackend('SetDictEnabled', id, enabled)
export const deleteDict = (id: number): Promise<Result> => callBackend('DeleteDict', id)
