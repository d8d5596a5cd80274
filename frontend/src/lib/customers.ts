// The customer choices of the entry forms.
import type { Customer } from '../api/customers'

// An option text of the customer choices: the parts joined by " · ", absent ones left out.
export const customerLabel = (...parts: (string | undefined)[]): string => parts.filter((p) => p).join(' · ')

// The choices of a form editing a record whose customer is not among them (the options hold at
// most 500 customers and leave lost ones out): that customer is added, so the choice shows it.
export function withRecordCustomer(
  list: readonly Customer[],
  record: { customerId: number; customerName: string; customerCode: string } | null | undefined,
): readonly Customer[] {
  if (!record || record.customerId <= 0 || list.some((c) => c.id === record.customerId)) return list
  const c: Customer = {
    id: record.customerId, code: record.customerCode, name: record.customerName, phone: '', gender: '', model: '',
    color: '', budget: '', source: '', status: '', ownerId: 0, ownerName: '', remark: '', createdAt: '',
    updatedAt: '', lastFollowAt: '', nextFollowAt: '',
  }
  return [c, ...list]
}
