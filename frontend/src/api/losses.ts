import { callBackend } from './backend'
import type { CustomerLink, ListFilter, Page, Result } from './types'

export interface Loss extends CustomerLink {
  id: number
  phone: string
  model: string
  reason: string
  remark: string
  lossDate: string
  userName: string
  ownerName: string
  createdAt: string
}

export type LossInput = Pick<Loss, 'customerId' | 'reason' | 'remark'>

export interface LossQuery extends ListFilter {
  reason: string
  ownerId: number
}

export interface LossDistItem {
  reason: string
  count: number
  ratio: number
}

export interface LossPage extends Page<Loss> {
  dist: LossDistItem[]
}

export const listLosses = (q: LossQuery): Promise<LossPage> => callBackend('ListLosses', q)
export const addLoss = (input: LossInput): Promise<Result> => callBackend('AddLoss', input)
export const restoreLoss = (id: number): Promise<Result> => callBackend('RestoreLoss', id)
